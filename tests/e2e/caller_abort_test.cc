// A pre-command that fails is its user's abort of the edit: the run stops
// there, silently, with status 255, and the caller (git here) reports it and
// keeps nothing of the file.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/git_run.h"
#include "support/sandbox.h"

namespace vrix::support {
namespace {

namespace fs = std::filesystem;

struct CallerAbort : ::testing::Test {
  Sandbox box;

  void SetUp() override {
    box.setUp();
    // An editor that writes its text over the file, then fails.
    box.put("HOME/EDIT.SH", "printf 'half done\\n' > \"$1\"\nexit 1\n");
  }

  // Uses `preCommand` as the pre-command field.
  void preCommand(const std::string& field) const {
    Settings settings;
    settings.preCommand = field;
    box.putSettings(settings);
  }
};

TEST_F(CallerAbort, AFailingPreCommandEndsTheRunAsItLeftTheTarget) {
  struct Case {
    const char* preCommand;  // the user's host command, through /bin/sh
    const char* before;      // the target's bytes; nullptr: missing
    const char* after;       // nullptr: still missing
    const char* traced;      // what the trace says ended the run
  };
  const Case cases[] = {
      {"false", "Hello\r\n", "Hello\r\n", "exit status 1"},
      {"exit 3", "Hello\r\n", "Hello\r\n", "exit status 3"},
      {"kill -TERM $$", "Hello\r\n", "Hello\r\n", "killed by signal 15"},
      {"sh HOME/EDIT.SH", "Hello\r\n", "half done\n", "exit status 1"},
      // A missing target is not made by the scan's open, which never comes.
      {"false", nullptr, nullptr, "exit status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preCommand) + (c.before == nullptr ? ", missing target" : ""));
    preCommand(c.preCommand);
    fs::remove(box.path("NOTE.TXT"));
    fs::remove(box.path("log.txt"));
    fs::remove(box.path("trace.txt"));
    if (c.before != nullptr) box.put("NOTE.TXT", c.before);
    RunOptions options = box.options({"note.txt"});
    options.env.push_back("VRIX_TRACE=" + box.path("trace.txt"));
    const RunResult run = runProgram(options);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(box.log(), "");  // the companion never ran
    ASSERT_EQ(box.exists("NOTE.TXT"), c.after != nullptr);
    if (c.after != nullptr) {
      EXPECT_EQ(box.get("NOTE.TXT"), c.after);
    }
    const std::string trace = box.get("trace.txt");
    EXPECT_NE(trace.find("pre-command failed (" + std::string(c.traced) + ")"), std::string::npos)
        << trace;
    EXPECT_TRUE(trace.ends_with("end: status 255\n")) << trace;
  }
}

TEST_F(CallerAbort, AStatusTheHostDidNotKeepIsNoFailure) {
  // A caller that ignores SIGCHLD leaves the program no status to read:
  // the pre-command is not known to have failed, and the run goes on.
  preCommand("false");
  box.put("NOTE.TXT", "Hello\r\n");
  if (::access("/usr/bin/perl", X_OK) != 0) GTEST_SKIP() << "perl is not installed";
  RunOptions options =
      box.options({"-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV", vrixBinary(), "note.txt"});
  options.program = "/usr/bin/perl";
  const RunResult run = runProgram(options);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(box.log(), "kob:./NOTE.TXT\n");
  EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n \r\nRegards,\r\nSomeone\r\n-- MARK --\r\n");
}

TEST_F(CallerAbort, OnTheConsoleNoKeyIsAskedFor) {
  preCommand("false");
  box.put("NOTE.TXT", "Hello\r\n");
  std::vector<std::string> argv = {vrixBinary(), "note.txt"};
  std::vector<std::string> env = box.options({}).env;
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(box.drive.path.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  // A run that waits for a key shows nothing more and never ends.
  std::string shown;
  bool ended = false;
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 10000) <= 0) break;
    char bytes[512];
    const ssize_t got = ::read(master, bytes, sizeof bytes);
    if (got <= 0) {
      ended = true;
      break;
    }
    shown.append(bytes, static_cast<std::size_t>(got));
  }
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  EXPECT_TRUE(ended);
  EXPECT_EQ(shown, "");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n");
}

TEST_F(CallerAbort, GitCommitsNothingWhenTheEditorFails) {
  if (::access("/usr/bin/git", X_OK) != 0) GTEST_SKIP() << "git is not installed";
  TempDir outside;
  const std::string repo = outside / "proj";
  // Settings found from a repository under no drive, as a user has them.
  Settings settings;
  settings.appendixFile = "\\HOME\\SIG.TXT";
  box.putSettings(settings);
  box.put("vrix.cfg", "\\HOME\\\r\n");
  auto git = [&](const std::vector<std::string>& args) {
    return runGitWithVrix(repo,
                          {"PATH=/usr/bin:/bin", "HOME=" + outside.path,
                           "VRIX_DRIVES=C=" + box.drive.path, "GIT_CONFIG_NOSYSTEM=1"},
                          args);
  };
  fs::create_directories(repo);
  ASSERT_EQ(git({"init", "-q"}).status, 0);
  writeFile(repo + "/a.txt", "a\n");
  ASSERT_EQ(git({"add", "a.txt"}).status, 0);
  ASSERT_EQ(git({"commit", "-q", "-m", "first"}).status, 0);
  const std::string head = git({"rev-parse", "HEAD"}).output;
  writeFile(repo + "/a.txt", "b\n");
  ASSERT_EQ(git({"add", "a.txt"}).status, 0);

  // The editor writes a message and then fails, as an editor's quit
  // without saving does: git takes nothing of it.
  for (const std::string& field : {"sh " + box.path("HOME/EDIT.SH"), std::string("false")}) {
    SCOPED_TRACE(field);
    Settings failing = settings;
    failing.preCommand = field;
    box.putSettings(failing);
    const RunResult commit = git({"commit", "-q"});
    EXPECT_NE(commit.status, 0);
    EXPECT_NE(commit.errors.find("problem with the editor"), std::string::npos) << commit.errors;
    EXPECT_EQ(git({"rev-parse", "HEAD"}).output, head);
    EXPECT_EQ(box.log(), "");
  }
  EXPECT_EQ(git({"status", "--porcelain"}).output, "M  a.txt\n");
}

}  // namespace
}  // namespace vrix::support
