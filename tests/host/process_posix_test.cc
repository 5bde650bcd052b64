// Commands on the POSIX host where they meet what only it has: the
// argument list, the environment as the C library keeps it, process
// limits, signals and the descriptors a command inherits. What every host
// keeps is in process_test.cc.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "host/fault_seam.h"
#include "host/forked_child.h"
#include "host/host.h"
#include "support/interrupting_signal.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vrix::host {
namespace {

using support::readFile;
using support::reportFromChild;
using support::TempDir;
using support::writeFile;

TEST(CommandTail, EachArgumentFollowsOneBlank) {
  struct Case {
    std::vector<std::string> arguments;
    std::string tail;
  };
  const Case cases[] = {
      {{"vrix"}, ""},
      {{"vrix", "note.txt"}, " note.txt"},
      {{"vrix", "a", "b"}, " a b"},
      {{"vrix", "two words", ""}, " two words "},
      {{"vrix", " lead"}, "  lead"},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    std::vector<std::string> copies = c.arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    EXPECT_EQ(commandTail(static_cast<int>(copies.size()), argv.data()), c.tail);
  }
}

TEST(CommandInterpreter, TheFirstExactComspecEntryNamesIt) {
  struct Case {
    std::vector<std::string> environment;
    std::string interpreter;
  };
  const Case cases[] = {
      {{"PATH=/bin", "COMSPEC=/opt/my shell", "COMSPEC=/second"}, "/opt/my shell"},
      {{"COMSPEC="}, ""},
      {{"COMSPEC=relative -x"}, "relative -x"},
      {{"comspec=/lower"}, "/bin/sh"},
      {{"Comspec=/mixed", "XCOMSPEC=/x", "COMSPECX=/y", "COMSPEC"}, "/bin/sh"},
      {{}, "/bin/sh"},
  };
  char** original = environ;
  for (const Case& c : cases) {
    std::vector<std::string> copies = c.environment;
    std::vector<char*> entries;
    for (std::string& entry : copies) entries.push_back(entry.data());
    entries.push_back(nullptr);
    environ = entries.data();
    std::string interpreter = commandInterpreter();
    environ = original;
    EXPECT_EQ(interpreter, c.interpreter);
  }
}

// ---- Running commands ---------------------------------------------------

class Commands : public ::testing::Test {
 protected:
  void TearDown() override { setFaultHook({}); }

  // An interpreter that writes its name and its arguments into a log.
  std::string loggingInterpreter() const {
    const std::string script = dir / "logger";
    writeFile(script,
              "#!/bin/sh\n"
              "{ printf '%s\\n' \"$0\" \"$#\"; for a; do printf '[%s]\\n' \"$a\"; done; } > " +
                  (dir / "log") + "\n");
    ::chmod(script.c_str(), 0755);
    return script;
  }

  TempDir dir;
};

TEST_F(Commands, TheCommandReachesTheInterpreterUnchanged) {
  const std::string interpreter = loggingInterpreter();
  struct Case {
    std::string command;
    std::string log;
  };
  const Case cases[] = {
      {"echo  'x' \"y\" $HOME; *", "2\n[-c]\n[echo  'x' \"y\" $HOME; *]\n"},
      {" NOTE.TXT", "2\n[-c]\n[ NOTE.TXT]\n"},
      {"", "0\n"},  // no command: the interpreter runs interactively
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_TRUE(runInterpreter(interpreter, c.command).ok());
    EXPECT_EQ(readFile(dir / "log"), interpreter + "\n" + c.log);
  }
}

TEST_F(Commands, TheCommandHasEndedWhenTheRunReturnsAndItsStatusIsIgnored) {
  const std::string done = dir / "done";
  const std::string commands[] = {
      "sleep 0.2; printf '%s' \"$0\" > " + done,
      "printf '%s' \"$0\" > " + done + "; exit 7",
      "printf '%s' \"$0\" > " + done + "; kill -KILL $$",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    ::unlink(done.c_str());
    EXPECT_TRUE(runInterpreter("/bin/sh", command).ok());
    EXPECT_EQ(readFile(done), "/bin/sh");
  }
}

// Beside the starts every host refuses (process_test.cc): a file that may
// not be run, and a name that is no path, which is never searched for.
TEST_F(Commands, ANonExecutableFileOrARelativeNameIsNotAMemoryShortage) {
  writeFile(dir / "plain", "#!/bin/sh\n");
  ::chmod((dir / "plain").c_str(), 0644);  // not executable, not even for root
  const std::string marker = dir / "ran";
  const std::string interpreters[] = {dir / "plain", "no-such-relative-shell"};
  for (const std::string& interpreter : interpreters) {
    SCOPED_TRACE(interpreter);
    Status status = runInterpreter(interpreter, "echo > " + marker);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.failure, Failure::noMemory);
    // The child that could not run it is gone, not left for the program.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
  EXPECT_EQ(::access(marker.c_str(), F_OK), -1);
}

TEST_F(Commands, NoProcessSlotIsAMemoryShortage) {
  std::string report = reportFromChild([] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      return std::string("no user");
    }
    rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) return std::string("no limit");
    Status status = runInterpreter("/bin/sh", "true");
    return std::string(status.failure == Failure::noMemory ? "noMemory" : "other");
  });
  EXPECT_EQ(report, "noMemory");
}

// An interrupted wait, by a real signal or by the seam, goes on until the
// command has ended, and the run is none the worse for it.
TEST_F(Commands, AnInterruptedWaitGoesOn) {
  const std::string done = dir / "done";
  const std::string command = "sleep 0.2; echo > " + done;
  std::string report = reportFromChild([&] {
    if (!support::startInterrupting()) return std::string("no signal");
    Status status = runInterpreter("/bin/sh", command);
    support::stopInterrupting();
    return std::string(status.ok() ? "ok" : "failed") +
           (::access(done.c_str(), F_OK) == 0 ? ", ended" : ", still running") +
           (support::interruptions > 0 ? ", interrupted" : ", never interrupted");
  });
  EXPECT_EQ(report, "ok, ended, interrupted");

  ::unlink(done.c_str());
  int waits = 0;
  setFaultHook([&waits](Call call) {
    if (call != Call::wait) return Fault{};
    return Fault{++waits == 1 ? EINTR : 0, -1};
  });
  EXPECT_TRUE(runInterpreter("/bin/sh", command).ok());
  setFaultHook({});
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(::access(done.c_str(), F_OK), 0);
}

TEST_F(Commands, TheProgramsFileHandlesAreNotInherited) {
  writeFile(dir / "data", "x");
  Opened opened = openExisting(dir / "data", Access::readOnly);
  ASSERT_TRUE(opened.status.ok());
  const std::string fd = std::to_string(opened.handle);
  const std::string result = dir / "result";
  ASSERT_TRUE(runInterpreter("/bin/sh", "if [ -e /proc/$$/fd/" + fd + " ]; then echo open > " +
                                            result + "; else echo closed > " + result + "; fi")
                  .ok());
  closeHandle(opened.handle);
  EXPECT_EQ(readFile(result), "closed\n");
}

// ---- Signals ------------------------------------------------------------

constexpr std::array<int, 4> kChanged = {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ};

bool ignored(int signal) {
  struct sigaction now {};
  sigaction(signal, nullptr, &now);
  return now.sa_handler == SIG_IGN;
}

unsigned long long bit(int signal) { return 1ULL << (signal - 1); }

// Keeps the test process's dispositions and mask as they were.
class Signals : public Commands {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < kChanged.size(); ++i) sigaction(kChanged[i], nullptr, &saved[i]);
    sigprocmask(SIG_BLOCK, nullptr, &savedMask);
  }
  void TearDown() override {
    restoreSignals();
    for (std::size_t i = 0; i < kChanged.size(); ++i) sigaction(kChanged[i], &saved[i], nullptr);
    sigprocmask(SIG_SETMASK, &savedMask, nullptr);
    Commands::TearDown();
  }
  static void setDisposition(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigaction(signal, &action, nullptr);
  }
  static void block(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, nullptr);
  }

  std::array<struct sigaction, kChanged.size()> saved{};
  sigset_t savedMask{};
};

TEST_F(Signals, TheCommandGetsTheDispositionsTheProgramStartedWith) {
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "needs /bin/bash";
  setDisposition(SIGINT, SIG_DFL);
  setDisposition(SIGQUIT, SIG_IGN);  // ignored already when the program started
  setDisposition(SIGPIPE, SIG_DFL);
  setDisposition(SIGXFSZ, SIG_DFL);
  block(SIGUSR2);

  ignoreKeyboardSignals();
  ignoreKeyboardSignals();  // a second call must not forget the originals
  for (int signal : kChanged) EXPECT_TRUE(ignored(signal)) << signal;

  // The commands read their own state: bash, unlike some shells, hands its
  // commands the signal mask it was given.
  const std::string result = dir / "status";
  ASSERT_TRUE(runInterpreter("/bin/bash", "grep -E '^(SigIgn|SigBlk)' /proc/self/status > " +
                                              result + "; cut -d' ' -f5 /proc/self/stat >> " +
                                              result)
                  .ok());
  std::istringstream lines(readFile(result));
  std::string label;
  std::string blockedHex;
  std::string ignoredHex;
  long long group = 0;
  lines >> label >> blockedHex >> label >> ignoredHex >> group;
  unsigned long long blockedSet = std::stoull(blockedHex, nullptr, 16);
  unsigned long long ignoredSet = std::stoull(ignoredHex, nullptr, 16);
  EXPECT_EQ(ignoredSet & bit(SIGINT), 0u);
  EXPECT_EQ(ignoredSet & bit(SIGPIPE), 0u);
  EXPECT_EQ(ignoredSet & bit(SIGXFSZ), 0u);
  EXPECT_NE(ignoredSet & bit(SIGQUIT), 0u);
  EXPECT_NE(blockedSet & bit(SIGUSR2), 0u);  // the caller's mask is the command's
  EXPECT_EQ(group, ::getpgrp());             // in the terminal's foreground with the program

  // The program itself still ignores them after the command.
  for (int signal : kChanged) EXPECT_TRUE(ignored(signal)) << signal;
  restoreSignals();
  EXPECT_FALSE(ignored(SIGINT));
  EXPECT_TRUE(ignored(SIGQUIT));
  EXPECT_FALSE(ignored(SIGPIPE));
  EXPECT_FALSE(ignored(SIGXFSZ));
}

}  // namespace
}  // namespace vrix::host
