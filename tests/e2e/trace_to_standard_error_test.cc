// The trace sent to the standard error that the commands share with the
// program: every line is kept, in order with the commands' own output,
// whatever the standard error is.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/lock_place.h"
#include "support/private_users.h"
#include "support/sandbox.h"

namespace vrix::support {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs `command` through /bin/sh with standard output and standard error
// on a pseudo-terminal that passes bytes unchanged; what the terminal
// showed.
std::string onTerminal(const RunOptions& options, const std::string& command) {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "(no pseudo-terminal)";
  termios settings{};
  ::tcgetattr(slave, &settings);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(slave, TCSANOW, &settings);
  std::vector<std::string> env = options.env;
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string shell = "/bin/sh";
  std::string option = "-c";
  std::string text = command;
  char* argv[] = {shell.data(), option.data(), text.data(), nullptr};
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(slave, 1) < 0 || ::dup2(slave, 2) < 0) ::_exit(126);
    ::close(master);
    ::close(slave);
    if (::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(slave);
  std::string seen;
  // Read until the terminal's last user has gone (EIO), bounded only so
  // that a broken run fails instead of hanging.
  for (int tries = 0; tries < 2000; ++tries) {
    pollfd waiting{master, POLLIN, 0};
    if (::poll(&waiting, 1, 10) != 1) continue;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  return seen;
}

class SharedStandardError : public testing::Test {
 protected:
  void SetUp() override {
    box.setUp();
    // The pre-command ends with 0 whatever its writes meet, so that the run
    // goes on to the companion.
    box.put("HOME/PRE.SH", "echo 'pre out'; echo 'pre err' >&2; :\n");
    box.putCompanion("echo 'companion out'; echo 'companion err' >&2\n");
  }

  // A run on a fresh letter, through the shell: `redirection` follows the
  // program's name and its argument.
  RunOptions freshRun(const std::string& trace) const {
    box.put("NOTE.TXT", "Hello\r\n");
    RunOptions options = box.options({"-c", "'" + vrixBinary() + "' note.txt " + redirection});
    options.program = "/bin/sh";
    options.env.push_back("VRIX_TRACE=" + trace);
    return options;
  }

  // The trace lines of a run whose trace file is its own.
  std::vector<std::string> alone() {
    redirection = ">/dev/null 2>&1";
    const RunResult run = runProgram(freshRun(box.path("alone.log")));
    EXPECT_EQ(run.status, 0);
    return linesOf(box.get("alone.log"));
  }

  // Every trace line of the run alone, and the commands' lines, each right
  // after the line that starts its command.
  void expectEveryLine(const std::string& shown, const std::vector<std::string>& trace) {
    std::vector<std::string> expected;
    for (const std::string& line : trace) {
      expected.push_back(line);
      if (line.starts_with("interpreter argv:")) {
        const std::string who = line.find("kob.exe") != std::string::npos ? "companion" : "pre";
        expected.push_back(who + " out");
        expected.push_back(who + " err");
      }
    }
    EXPECT_EQ(linesOf(shown), expected) << shown;
    EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n \r\nRegards,\r\nSomeone\r\n-- MARK --\r\n");
  }

  Sandbox box;
  std::string redirection;
};

TEST_F(SharedStandardError, AFileKeepsEveryLine) {
  const std::vector<std::string> trace = alone();
  ASSERT_GT(trace.size(), 20u);
  for (const char* name : {"/dev/stderr", "/dev/fd/2", "run.log"}) {
    SCOPED_TRACE(name);
    redirection = ">run.log 2>&1";
    EXPECT_EQ(runProgram(freshRun(name)).status, 0);
    expectEveryLine(box.get("run.log"), trace);
  }
  // Appended to, as a caller's log is.
  box.put("run.log", "earlier\n");
  redirection = ">>run.log 2>&1";
  EXPECT_EQ(runProgram(freshRun("/dev/stderr")).status, 0);
  const std::string log = box.get("run.log");
  ASSERT_TRUE(log.starts_with("earlier\n"));
  expectEveryLine(log.substr(8), trace);
  // Standard error open on it for reading only takes no line; the file,
  // opened by name, does. The companion, which fails to write there, ends
  // with status 1.
  box.put("run.log", "");
  redirection = ">/dev/null 2<run.log";
  EXPECT_EQ(runProgram(freshRun("run.log")).status, 0);
  std::vector<std::string> failing = trace;
  bool companion = false;
  for (std::string& line : failing) {
    if (line.starts_with("interpreter argv:"))
      companion = line.find("kob.exe") != std::string::npos;
    if (companion && line == "command ended: exit status 0") line = "command ended: exit status 1";
  }
  EXPECT_EQ(linesOf(box.get("run.log")), failing);
}

TEST_F(SharedStandardError, APipeKeepsEveryLine) {
  const std::vector<std::string> trace = alone();
  redirection = "2>&1 | cat >run.log";
  EXPECT_EQ(runProgram(freshRun("/dev/stderr")).status, 0);
  expectEveryLine(box.get("run.log"), trace);
}

// A run as another user (su, sudo) may not open the caller's pipe by name;
// descriptor 2 still takes the lines.
TEST_F(SharedStandardError, AnotherUsersPipeKeepsEveryLine) {
  if (const std::string why = privateUsersUnavailable(); !why.empty()) GTEST_SKIP() << why;
  std::vector<std::string> trace = alone();
  std::filesystem::permissions(box.drive.path, static_cast<std::filesystem::perms>(0755));
  // The other user has a home of its own, where its lock lives, and a
  // copy of the program it may reach wherever the build tree lies.
  const std::string home = box.path("home");
  std::filesystem::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), 64919, 64919), 0);
  box.put("passwd", passwdWith({{64919, home}}));
  const std::string program = reachableProgram(vrixBinary(), box.path("bin"));
  for (std::string& line : trace) {
    const std::string place = "\"" + lockPlaceOf(::geteuid()) + "\"";
    if (const std::size_t at = line.find(place); at != std::string::npos) {
      line.replace(at, place.size(), "\"" + home + "/.vrix.lock\"");
    }
  }
  redirection = "2>&1 | cat >run.log";
  RunOptions options = freshRun("/dev/stderr");
  ::chmod(box.path("NOTE.TXT").c_str(), 0666);
  options.args[1] = asUserWithHome(64919, box.path("passwd")) + " " +
                    options.args[1].replace(1, vrixBinary().size(), program);
  EXPECT_EQ(runProgram(options).status, 0);
  expectEveryLine(box.get("run.log"), trace);
}

TEST_F(SharedStandardError, ATerminalKeepsEveryLine) {
  const std::vector<std::string> trace = alone();
  redirection = "";
  const RunOptions options = freshRun("/dev/stderr");
  expectEveryLine(onTerminal(options, options.args[1]), trace);
}

}  // namespace
}  // namespace vrix::support
