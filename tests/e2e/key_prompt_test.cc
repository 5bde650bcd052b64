// The fatal end on a real pseudo-terminal: the report, the key prompt and
// its wait for one key; and a second report when closing a channel fails.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "host/fault_seam.h"
#include "launcher/program.h"
#include "support/sandbox.h"

namespace vrix::support {
namespace {

constexpr const char* kPrompt = "\r\nPress any key to return to system";

// A report of `message` with any location, as a pattern.
std::string reportRegex(const std::string& message) {
  return "\r\n" + message + " in module VRIX     at address [0-9A-F]{4}:[0-9A-F]{4}\r\n";
}

// The location printed by each report in `output`, in order.
std::vector<std::string> locations(const std::string& output) {
  static const std::regex kLocation("at address ([0-9A-F]{4}:[0-9A-F]{4})\r\n");
  std::vector<std::string> found;
  for (std::sregex_iterator it(output.begin(), output.end(), kLocation), end; it != end; ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

// A pseudo-terminal set as a terminal is found at a shell prompt, but that
// passes output bytes unchanged and does not echo, so that what the test
// reads from it is what the program wrote.
struct Terminal {
  int master = -1;
  int slave = -1;
  termios start{};

  Terminal() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      master = slave = -1;
      return;
    }
    ::tcgetattr(slave, &start);
    start.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    start.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(slave, TCSANOW, &start);
  }
  ~Terminal() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void type(const std::string& keys) const {
    ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Takes what is waiting from the program's side, within `milliseconds`.
  bool take(std::string& seen, int milliseconds) const {
    pollfd waiting{master, POLLIN, 0};
    if (::poll(&waiting, 1, milliseconds) != 1) return false;
    char buffer[512];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  // Reads until `wanted` has appeared. Bounded only so that a broken run
  // fails instead of hanging.
  bool readUntil(std::string& seen, const std::string& wanted) const {
    for (int tries = 0; tries < 1000 && seen.find(wanted) == std::string::npos; ++tries) {
      take(seen, 10);
    }
    return seen.find(wanted) != std::string::npos;
  }

  // Bytes typed but not read by anyone, seen without line editing.
  int unread() const {
    termios raw = start;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(slave, TCSANOW, &raw);
    int count = -1;
    ::ioctl(slave, FIONREAD, &count);
    return count;
  }
};

bool running(pid_t child) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// Whether the program waits for its key: it has left line editing, which it
// does only once the keys typed before have been thrown away.
bool waitsForKey(const Terminal& terminal, pid_t child) {
  for (int tries = 0; tries < 5000 && running(child); ++tries) {
    termios now{};
    if (::tcgetattr(terminal.slave, &now) == 0 && (now.c_lflag & ICANON) == 0) return true;
    ::usleep(2000);
  }
  return false;
}

// Collects the rest of the output and the exit status; -1 when the run
// does not end (it is killed then).
int finish(const Terminal& terminal, pid_t child, std::string& seen) {
  int status = 0;
  pid_t ended = 0;
  for (int tries = 0; tries < 1000 && ended == 0; ++tries) {
    terminal.take(seen, 10);
    ended = ::waitpid(child, &status, WNOHANG);
  }
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
  }
  while (terminal.take(seen, 100)) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Handles {
  bool inputOnTerminal = true;
  bool outputOnTerminal = true;
  std::string outputFile;  // where output goes when not on the terminal
  // The terminal as the child's controlling terminal, the child leading a
  // session of its own; else the child is a process group of its own in
  // the test's session, a job that the test, as its shell, can stop.
  bool ownSession = true;
  bool nonBlocking = false;  // standard input left non-blocking
  int ignoredSignal = 0;     // a signal the caller ignores
};

// Starts `body` in a child that has the terminal as its controlling
// terminal and as the standard handles asked for.
pid_t startOn(const Terminal& terminal, const Handles& handles, const std::function<void()>& body) {
  std::fflush(nullptr);  // nothing of the test's own output may reach the child's
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (handles.ownSession) {
    ::setsid();
    ::ioctl(terminal.slave, TIOCSCTTY, 0);
  } else {
    ::setpgid(0, 0);
  }
  const int in = handles.inputOnTerminal ? terminal.slave : ::open("/dev/null", O_RDONLY);
  const int out = handles.outputOnTerminal
                      ? terminal.slave
                      : ::open(handles.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) ::_exit(126);
  // The flag belongs to the terminal's open file, which the test shares.
  if (handles.nonBlocking && ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK) != 0) {
    ::_exit(126);
  }
  if (handles.ignoredSignal != 0) ::signal(handles.ignoredSignal, SIG_IGN);
  ::close(terminal.master);
  body();
  ::_exit(127);
}

// The built program, run in `box` on `args`.
std::function<void()> theProgram(const Sandbox& box, std::vector<std::string> args) {
  return [&box, args] {
    std::vector<std::string> argv{vrixBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = box.options({}).env;
    std::vector<char*> argp;
    std::vector<char*> envp;
    for (std::string& a : argv) argp.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argp.push_back(nullptr);
    envp.push_back(nullptr);
    if (::chdir(box.drive.path.c_str()) != 0) return;
    ::execve(argp[0], argp.data(), envp.data());
  };
}

// The program inside the child itself, with `hook` on the host calls.
std::function<void()> theProgramWithFaults(const Sandbox& box, std::vector<std::string> args,
                                           host::FaultHook hook) {
  return [&box, args, hook] {
    const InProcessOptions options = box.inProcess(args);
    if (::chdir(options.cwd.c_str()) != 0) return;
    ::clearenv();
    for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> argv{"vrix"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    host::setFaultHook(hook);
    ::vrix::runProgram(static_cast<int>(argv.size()), argp.data());
  };
}

TEST(KeyPrompt, WaitsForOneKeyTypedAfterThePrompt) {
  const std::string keys[] = {"\x1b[A", "\x1bOP", "\x03", "y"};
  for (const std::string& key : keys) {
    SCOPED_TRACE(testing::PrintToString(key));
    Terminal terminal;
    if (terminal.master < 0) GTEST_SKIP() << "no pseudo-terminal";
    Sandbox box;  // no locator: the worked example
    const pid_t child = startOn(terminal, {}, theProgram(box, {"note.txt"}));
    ASSERT_GT(child, 0);
    // Typed before the prompt: a whole line and a part of one.
    terminal.type("early\nyes");

    std::string seen;
    EXPECT_TRUE(terminal.readUntil(seen, kPrompt)) << testing::PrintToString(seen);
    EXPECT_TRUE(waitsForKey(terminal, child));
    // Had the early keys been kept, one of them would have ended the wait.
    ::usleep(300 * 1000);
    EXPECT_TRUE(running(child)) << "the wait ended before a key was typed";

    terminal.type(key);
    EXPECT_EQ(finish(terminal, child, seen), 255);
    EXPECT_TRUE(std::regex_match(seen, std::regex(reportRegex("File not found") +
                                                  "\r\nPress any key to return to system\r\n")))
        << testing::PrintToString(seen);

    termios after{};
    ::tcgetattr(terminal.slave, &after);
    EXPECT_EQ(after.c_lflag, terminal.start.c_lflag) << "terminal settings not put back";
    EXPECT_EQ(after.c_iflag, terminal.start.c_iflag) << "terminal settings not put back";
    EXPECT_EQ(terminal.unread(), 0) << "part of the key was left behind";
  }
}

TEST(KeyPrompt, NoPromptWhenEitherHandleIsRedirected) {
  for (bool inputRedirected : {true, false}) {
    SCOPED_TRACE(inputRedirected ? "input redirected" : "output redirected");
    Terminal terminal;
    if (terminal.master < 0) GTEST_SKIP() << "no pseudo-terminal";
    Sandbox box;
    TempDir elsewhere;
    Handles handles;
    handles.inputOnTerminal = !inputRedirected;
    handles.outputOnTerminal = inputRedirected;
    handles.outputFile = elsewhere / "out";
    const pid_t child = startOn(terminal, handles, theProgram(box, {"note.txt"}));
    ASSERT_GT(child, 0);
    // No key is typed: a run that waited would not end.
    std::string seen;
    EXPECT_EQ(finish(terminal, child, seen), 255);
    const std::string output = inputRedirected ? seen : readFile(handles.outputFile);
    EXPECT_TRUE(std::regex_match(output, std::regex(reportRegex("File not found"))))
        << testing::PrintToString(output);
    if (!inputRedirected) {
      EXPECT_EQ(seen, "");
    }
  }
}

// The terminal as a shell leaves it, echo included.
void echoOn(Terminal& terminal) {
  terminal.start.c_lflag |= ECHO;
  ::tcsetattr(terminal.slave, TCSANOW, &terminal.start);
}

// Whether the terminal is as the test set it: echo, line editing and flow
// control all back.
void expectPutBack(const Terminal& terminal) {
  ASSERT_EQ(terminal.start.c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
  ASSERT_NE(terminal.start.c_iflag & IXON, 0u);
  termios now{};
  ASSERT_EQ(::tcgetattr(terminal.slave, &now), 0);
  EXPECT_EQ(now.c_lflag, terminal.start.c_lflag) << "terminal settings not put back";
  EXPECT_EQ(now.c_iflag, terminal.start.c_iflag) << "terminal settings not put back";
}

// Waits until the child has stopped; false when it does not.
bool stopped(pid_t child) {
  for (int tries = 0; tries < 5000; ++tries) {
    int status = 0;
    const pid_t seen = ::waitpid(child, &status, WUNTRACED | WNOHANG);
    if (seen == child) return WIFSTOPPED(status);
    if (seen < 0) return false;
    ::usleep(2000);
  }
  return false;
}

TEST(KeyPromptSignals, AnEndingSignalPutsTheTerminalBackFirst) {
  struct Case {
    int signal;
    bool ignoredByCaller;
  };
  const Case cases[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGHUP, true}, {SIGUSR1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(::strsignal(c.signal)) + (c.ignoredByCaller ? ", ignored" : ""));
    Terminal terminal;
    if (terminal.master < 0) GTEST_SKIP() << "no pseudo-terminal";
    echoOn(terminal);
    Sandbox box;
    Handles handles;
    handles.ignoredSignal = c.ignoredByCaller ? c.signal : 0;
    const pid_t child = startOn(terminal, handles, theProgram(box, {"note.txt"}));
    ASSERT_GT(child, 0);
    std::string seen;
    EXPECT_TRUE(terminal.readUntil(seen, kPrompt)) << testing::PrintToString(seen);
    ASSERT_TRUE(waitsForKey(terminal, child));

    ::kill(child, c.signal);
    if (c.ignoredByCaller) {
      // It would not have ended the run, and does not: a key does.
      ::usleep(300 * 1000);
      EXPECT_TRUE(running(child));
      terminal.type("k");
      EXPECT_EQ(finish(terminal, child, seen), 255);
    } else {
      EXPECT_EQ(finish(terminal, child, seen), 128 + c.signal);
    }
    expectPutBack(terminal);
  }
}

// Every signal whose default action ends a process, but those the program
// ignores for the whole run (SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ) and SIGKILL.
std::vector<int> endingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
                              SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                              SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

// The child of `parent` that runs the program, or 0 while there is none.
pid_t programUnder(pid_t parent) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::FILE* stat = std::fopen((entry.path() / "stat").c_str(), "r");
    if (stat == nullptr) continue;
    int pid = 0;
    char command[64] = {};
    char state = 0;
    int ppid = 0;
    const int fields = std::fscanf(stat, "%d (%63[^)]) %c %d", &pid, command, &state, &ppid);
    std::fclose(stat);
    if (fields == 4 && ppid == parent && std::string(command) == "vrix") return pid;
  }
  return 0;
}

// As a user meets it: a shell that does not put the terminal back after a
// program it ran (dash, system()) runs vrix, which fails and waits for its
// key; a signal then ends it. The terminal is as the shell had it.
TEST(KeyPromptSignals, EveryEndingSignalLeavesTheTerminalAsTheShellHadIt) {
  if (::access("/bin/dash", X_OK) != 0) GTEST_SKIP() << "no dash";
  for (const int signal : endingSignals()) {
    SCOPED_TRACE(std::to_string(signal) + " " + ::strsignal(signal));
    Terminal terminal;
    if (terminal.master < 0) GTEST_SKIP() << "no pseudo-terminal";
    echoOn(terminal);
    Sandbox box;
    const std::string script = "stty -a >before.txt; '" + vrixBinary() +
                               "' note.txt; echo \"status $?\" >status.txt; stty -a >after.txt";
    const pid_t shell = startOn(terminal, {}, [&box, &script] {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      std::vector<std::string> env = box.options({}).env;
      env.emplace_back("PATH=/usr/bin:/bin");
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      if (::chdir(box.drive.path.c_str()) != 0) return;
      std::string dash = "/bin/dash";
      std::string option = "-c";
      std::string text = script;
      char* argv[] = {dash.data(), option.data(), text.data(), nullptr};
      ::execve(argv[0], argv, envp.data());
    });
    ASSERT_GT(shell, 0);
    std::string seen;
    EXPECT_TRUE(terminal.readUntil(seen, kPrompt)) << testing::PrintToString(seen);
    ASSERT_TRUE(waitsForKey(terminal, shell));
    const pid_t program = programUnder(shell);
    ASSERT_GT(program, 0);

    ::kill(program, signal);
    EXPECT_EQ(finish(terminal, shell, seen), 0);
    EXPECT_EQ(box.get("status.txt"), "status " + std::to_string(128 + signal) + "\n");
    EXPECT_EQ(box.get("after.txt"), box.get("before.txt"));
    expectPutBack(terminal);
  }
}

TEST(KeyPromptSignals, AStopPutsTheTerminalBackAndGoingOnTakesItAgain) {
  Terminal terminal;
  if (terminal.master < 0) GTEST_SKIP() << "no pseudo-terminal";
  echoOn(terminal);
  Sandbox box;
  Handles handles;
  handles.ownSession = false;
  const pid_t child = startOn(terminal, handles, theProgram(box, {"note.txt"}));
  ASSERT_GT(child, 0);
  std::string seen;
  EXPECT_TRUE(terminal.readUntil(seen, kPrompt)) << testing::PrintToString(seen);
  ASSERT_TRUE(waitsForKey(terminal, child));

  ::kill(child, SIGTSTP);
  ASSERT_TRUE(stopped(child)) << "Ctrl-Z's signal did not stop the run";
  expectPutBack(terminal);

  ::kill(child, SIGCONT);
  EXPECT_TRUE(waitsForKey(terminal, child)) << "single-key mode not taken again";
  termios waiting{};
  ::tcgetattr(terminal.slave, &waiting);
  EXPECT_EQ(waiting.c_iflag & IXON, 0u);
  EXPECT_EQ(waiting.c_lflag & ECHO, 0u);
  ::usleep(300 * 1000);
  EXPECT_TRUE(running(child)) << "the wait ended before a key was typed";
  terminal.type("k");
  EXPECT_EQ(finish(terminal, child, seen), 255);
  expectPutBack(terminal);
  EXPECT_EQ(terminal.unread(), 0);
}

TEST(KeyPrompt, ANonBlockingTerminalStillWaitsAndKeepsItsFlags) {
  Terminal terminal;
  if (terminal.master < 0) GTEST_SKIP() << "no pseudo-terminal";
  echoOn(terminal);
  Sandbox box;
  Handles handles;
  handles.nonBlocking = true;
  const pid_t child = startOn(terminal, handles, theProgram(box, {"note.txt"}));
  ASSERT_GT(child, 0);
  std::string seen;
  EXPECT_TRUE(terminal.readUntil(seen, kPrompt)) << testing::PrintToString(seen);
  EXPECT_TRUE(waitsForKey(terminal, child));
  ::usleep(300 * 1000);
  EXPECT_TRUE(running(child)) << "the wait ended before a key was typed";
  terminal.type("\x1b[A");
  EXPECT_EQ(finish(terminal, child, seen), 255);
  EXPECT_TRUE(std::regex_match(seen, std::regex(reportRegex("File not found") +
                                                "\r\nPress any key to return to system\r\n")))
      << testing::PrintToString(seen);
  const int flags = ::fcntl(terminal.slave, F_GETFL);
  EXPECT_NE(flags & O_NONBLOCK, 0) << "the caller's flags were changed";
  expectPutBack(terminal);
  EXPECT_EQ(terminal.unread(), 0);
}

// A run whose block finds no room (61) while the host refuses to cut the
// target back, so that putting it back at the fatal end fails as well (57).
class SecondReport : public testing::Test {
 protected:
  void SetUp() override {
    box.setUp();
    box.put("NOTE.TXT", "Hello\r\n");
  }
  static host::Fault noRoom(host::Call call) {
    if (call == host::Call::write) return host::Fault{ENOSPC};
    return call == host::Call::truncate ? host::Fault{EIO} : host::Fault{};
  }
  Sandbox box;
};

TEST_F(SecondReport, FollowsTheFirstWithTheSameLocation) {
  InProcessOptions options = box.inProcess({"note.txt"});
  options.hook = noRoom;
  const RunResult result = runInProcess(options);
  EXPECT_EQ(result.status, 255);
  EXPECT_TRUE(isReports(result.output, {"Disk full", "Device I/O error"}))
      << testing::PrintToString(result.output);
  const std::vector<std::string> where = locations(result.output);
  ASSERT_EQ(where.size(), 2u);
  EXPECT_EQ(where[0], where[1]);
  EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n");
  EXPECT_EQ(box.log(), "pre:./NOTE.TXT\nkob:./NOTE.TXT\n");
}

TEST_F(SecondReport, ThenOneKeyPromptOnTheTerminal) {
  Terminal terminal;
  if (terminal.master < 0) GTEST_SKIP() << "no pseudo-terminal";
  const pid_t child = startOn(terminal, {}, theProgramWithFaults(box, {"note.txt"}, noRoom));
  ASSERT_GT(child, 0);
  std::string seen;
  EXPECT_TRUE(terminal.readUntil(seen, kPrompt)) << testing::PrintToString(seen);
  EXPECT_TRUE(waitsForKey(terminal, child));
  terminal.type("q");
  EXPECT_EQ(finish(terminal, child, seen), 255);
  EXPECT_TRUE(
      std::regex_match(seen, std::regex(reportRegex("Disk full") + reportRegex("Device I/O error") +
                                        "\r\nPress any key to return to system\r\n")))
      << testing::PrintToString(seen);
  const std::vector<std::string> where = locations(seen);
  ASSERT_EQ(where.size(), 2u);
  EXPECT_EQ(where[0], where[1]);
  EXPECT_EQ(terminal.unread(), 0);
}

// A run that waits for its key has let its target lock go: another run on
// the same target takes it at once instead of waiting for the key.
TEST(KeyPrompt, ARunWaitingForItsKeyHoldsNoLock) {
  Terminal terminal;
  if (terminal.master < 0) GTEST_SKIP() << "no pseudo-terminal";
  Sandbox box;
  Settings settings;
  settings.appendixFile = "HOME/NONE.TXT";  // missing: error 53 in the appending pass
  box.setUp(settings);
  box.put("note.txt", "Hello\r\n");
  const pid_t child = startOn(terminal, {}, theProgram(box, {"note.txt"}));
  ASSERT_GT(child, 0);
  std::string seen;
  EXPECT_TRUE(terminal.readUntil(seen, kPrompt)) << testing::PrintToString(seen);
  EXPECT_TRUE(waitsForKey(terminal, child));
  RunOptions second = box.options({"note.txt"});
  second.env.push_back("VRIX_TRACE=" + box.path("trace.txt"));
  EXPECT_EQ(runProgram(second).status, 255);
  EXPECT_TRUE(running(child));
  const std::string trace = box.get("trace.txt");
  EXPECT_NE(trace.find("lock: taken\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("waiting for it"), std::string::npos) << trace;
  terminal.type("q");
  EXPECT_EQ(finish(terminal, child, seen), 255);
}

}  // namespace
}  // namespace vrix::support
