// Running commands through the command interpreter: the length limit, which
// interpreter, what it is given, what is ignored, and the signals.
#include "launcher/run_command.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/forked_child.h"
#include "host/trace.h"
#include "support/sandbox.h"

namespace vrix::support {
namespace {

constexpr const char* kAppended = "Hello\r\n \r\nRegards,\r\nSomeone\r\n-- MARK --\r\n";

class RunCommand : public testing::Test {
 protected:
  void SetUp() override {
    box.setUp();
    box.put("NOTE.TXT", "Hello\r\n");
    // Interpreters that log the arguments they were started with, then do
    // what the host's shell does with them.
    for (const char* tag : {"A", "B"}) {
      const std::string name = std::string("HOME/ISH") + tag;
      box.put(name, std::string("#!/bin/sh\nprintf 'ish") + tag + ":' >> \"" + logPath() +
                        "\"\nprintf '%s|' \"$@\" >> \"" + logPath() + "\"\necho >> \"" + logPath() +
                        "\"\nexec /bin/sh \"$@\"\n");
      std::filesystem::permissions(box.path(name), std::filesystem::perms::owner_all);
    }
  }
  std::string logPath() const { return box.path("log.txt"); }
  RunResult run(std::vector<std::string> args, const std::vector<std::string>& env = {}) const {
    RunOptions options = box.options(std::move(args));
    options.env.insert(options.env.end(), env.begin(), env.end());
    return runProgram(options);
  }
  Sandbox box;
};

TEST_F(RunCommand, LongestCommandRunsOneMoreByteRunsNothing) {
  // A home prefix of 117 bytes makes the companion's command 124 bytes
  // long; the shell reads the repeated "./" as the same directory.
  std::string prefix;
  for (int i = 0; i < 56; ++i) prefix += "./";
  for (bool tooLong : {false, true}) {
    SCOPED_TRACE(tooLong ? "125 bytes, companion" : "124 bytes, companion");
    box.put("vrix.cfg", prefix + (tooLong ? "HOME//" : "HOME/") + "\r\n");
    const RunResult result = run({});
    EXPECT_EQ(result.status, tooLong ? 255 : 0);
    if (tooLong) {
      EXPECT_TRUE(isReports(result.output, {"Illegal function call"})) << result.output;
    }
    EXPECT_EQ(box.log(), tooLong ? "" : "kob:\n");
    std::filesystem::remove(logPath());
  }
  box.setUp();
  box.put("NOTE.TXT", "Hello\r\n");
  for (bool tooLong : {false, true}) {
    SCOPED_TRACE(tooLong ? "125 bytes, pre-command" : "124 bytes, pre-command");
    // "sh", blanks, "HOME/PRE.SH", one blank and NOTE.TXT.
    Settings settings;
    settings.preCommand = "sh" + std::string(tooLong ? 103 : 102, ' ') + "HOME/PRE.SH";
    box.putSettings(settings);
    const RunResult result = run({"note.txt"});
    EXPECT_EQ(result.status, tooLong ? 255 : 0);
    if (tooLong) {
      EXPECT_TRUE(isReports(result.output, {"Illegal function call"})) << result.output;
    }
    EXPECT_EQ(box.log(), tooLong ? "" : "pre:./NOTE.TXT\nkob:./NOTE.TXT\n");
    EXPECT_EQ(box.get("NOTE.TXT"), tooLong ? "Hello\r\n" : kAppended);
    std::filesystem::remove(logPath());
    box.put("NOTE.TXT", "Hello\r\n");
  }
}

TEST_F(RunCommand, QuotesOfTheFileNameDoNotCountTowardsTheLimit) {
  // "A B" reaches the interpreter as 'A B', two bytes longer; the limit
  // counts the command as written.
  for (bool tooLong : {false, true}) {
    SCOPED_TRACE(tooLong ? "125 bytes as written" : "124 bytes as written");
    Settings settings;
    settings.preCommand = "sh" + std::string(tooLong ? 108 : 107, ' ') + "HOME/PRE.SH";
    box.putSettings(settings);
    const RunResult result = run({"a", "b"});
    EXPECT_EQ(result.status, tooLong ? 255 : 0) << result.output;
    EXPECT_EQ(box.log(), tooLong ? "" : "pre:./A B\nkob:./A B\n");
    std::filesystem::remove(logPath());
  }
}

TEST_F(RunCommand, InterpreterAndWhatItIsGiven) {
  const std::string a = box.path("HOME/ISHA");
  const std::string b = box.path("HOME/ISHB");
  const std::string byA =
      "ishA:-c|sh HOME/PRE.SH ./NOTE.TXT|\npre:./NOTE.TXT\nishA:-c|./HOME/kob.exe ./NOTE.TXT|\n"
      "kob:./NOTE.TXT\n";
  const std::string byShell = "pre:./NOTE.TXT\nkob:./NOTE.TXT\n";
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string preCommand;
    std::string log;
  };
  const Case cases[] = {
      {"named", {"COMSPEC=" + a}, "sh HOME/PRE.SH", byA},
      {"first entry wins", {"COMSPEC=" + a, "COMSPEC=" + b}, "sh HOME/PRE.SH", byA},
      {"a relative path is a path", {"COMSPEC=HOME/ISHA"}, "sh HOME/PRE.SH", byA},
      {"lower case does not count", {"comspec=" + b}, "sh HOME/PRE.SH", byShell},
      {"mixed case does not count", {"ComSpec=" + b}, "sh HOME/PRE.SH", byShell},
      {"a longer name does not count", {"COMSPECS=" + b}, "sh HOME/PRE.SH", byShell},
      {"the command's bytes unchanged",
       {"COMSPEC=" + a},
       "sh HOME/PRE.SH  'a  b'\t\\$ ;:",
       "ishA:-c|sh HOME/PRE.SH  'a  b'\t\\$ ;: ./NOTE.TXT|\npre:a  b $\n"
       "ishA:-c|./HOME/kob.exe ./NOTE.TXT|\nkob:./NOTE.TXT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings settings;
    settings.preCommand = c.preCommand;
    box.putSettings(settings);
    box.put("NOTE.TXT", "Hello\r\n");
    std::filesystem::remove(logPath());
    const RunResult result = run({"note.txt"}, c.env);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(box.log(), c.log);
    EXPECT_EQ(box.get("NOTE.TXT"), kAppended);
  }
}

TEST_F(RunCommand, DefaultIsTheHostShellNotOneOnThePath) {
  box.put("HOME/bin/sh", "#!/bin/sh\necho fake >> \"" + logPath() + "\"\nexec /bin/sh \"$@\"\n");
  std::filesystem::permissions(box.path("HOME/bin/sh"), std::filesystem::perms::owner_all);
  Settings settings;
  settings.preCommand = "/bin/sh HOME/PRE.SH";
  box.putSettings(settings);
  RunOptions options = box.options({"note.txt"});
  options.env = {"PATH=" + box.path("HOME/bin") + ":/usr/bin:/bin",
                 "VRIX_DRIVES=C=" + box.drive.path};
  const RunResult result = runProgram(options);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(box.log(), "pre:./NOTE.TXT\nkob:./NOTE.TXT\n");
}

TEST_F(RunCommand, InterpreterThatCannotStart) {
  box.put("HOME/PLAIN", "echo not a program\n");
  box.put("HOME/TEXT", "echo no interpreter line\n");
  std::filesystem::permissions(box.path("HOME/TEXT"), std::filesystem::perms::owner_all);
  struct Case {
    std::string interpreter;
    std::string reason;  // the host's, in the trace's error line
    std::string note;    // a trace line of its own, when the name explains it
  };
  const std::string noDirectory =
      " has no directory: it is looked for in the working directory only, never in PATH";
  const Case cases[] = {
      {"/nonexistent", "No such file or directory (errno 2)", ""},
      {box.path("HOME/PLAIN"), "Permission denied (errno 13)", ""},  // not executable
      {box.path("HOME/TEXT"), "Exec format error (errno 8)", ""},    // no program
      {box.path("HOME"), "Permission denied (errno 13)", ""},        // a directory
      {"", "No such file or directory (errno 2)", "interpreter: the COMSPEC= entry is empty"},
      {"sh", "No such file or directory (errno 2)", "interpreter \"sh\"" + noDirectory},
      {"C:\\COMMAND.COM", "No such file or directory (errno 2)",
       "interpreter \"C:\\\\COMMAND.COM\"" + noDirectory},
  };
  const std::string traceFile = box.path("trace.log");
  for (const Case& c : cases) {
    for (bool withTarget : {true, false}) {
      SCOPED_TRACE("COMSPEC=" + c.interpreter + (withTarget ? " on the target" : " alone"));
      std::filesystem::remove(traceFile);
      const RunResult result =
          run(withTarget ? std::vector<std::string>{"note.txt"} : std::vector<std::string>{},
              {"COMSPEC=" + c.interpreter, "VRIX_TRACE=" + traceFile});
      EXPECT_EQ(result.status, 255);
      EXPECT_TRUE(isReports(result.output, {"Illegal function call"})) << result.output;
      EXPECT_EQ(box.log(), "");
      EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n");
      const std::string trace = box.get("trace.log");
      EXPECT_NE(
          trace.find(", in interpreter " + host::traceText(c.interpreter) + ": " + c.reason + "\n"),
          std::string::npos)
          << trace;
      if (!c.note.empty()) {
        EXPECT_NE(trace.find("\n" + c.note + "\n"), std::string::npos) << trace;
      }
    }
  }
}

TEST_F(RunCommand, NoProcessSlotIsOutOfMemory) {
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/prlimit") ||
      !std::filesystem::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs root, prlimit and setpriv";
  }
  // Another user with no process to spare: the interpreter cannot start.
  // A user of this test's own, so that no other test's processes count
  // against the limit (then the start of vrix itself would be refused).
  std::filesystem::permissions(box.drive.path, static_cast<std::filesystem::perms>(0755));
  RunOptions options = box.options({"/usr/bin/setpriv", "--reuid=64917", "--regid=64917",
                                    "--clear-groups", vrixBinary(), "note.txt"});
  options.args.insert(options.args.begin(), "--nproc=0");
  options.program = "/usr/bin/prlimit";
  // A leak check at exit would need a thread of its own, which it cannot
  // get either (only sanitizer builds read this).
  options.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  const RunResult result = runProgram(options);
  EXPECT_EQ(result.status, 255) << result.errors;
  EXPECT_TRUE(isReports(result.output, {"Out of memory"})) << result.output;
  EXPECT_EQ(box.log(), "");
}

// A failing pre-command ends the run (see caller_abort_test.cc); what the
// companion gives, and what the interpreter gives when the pre-command
// field is blank, is never read.
TEST_F(RunCommand, CompanionAndBlankFieldStatusesIgnored) {
  box.put("HOME/FAIL.SH", "echo \"pre:$*\" >> \"" + logPath() + "\"\nexit 3\n");
  struct Case {
    const char* what;
    std::string preCommand;
    std::string companion;  // the body after the logging line
    std::string target;
    std::string log;
  };
  const Case cases[] = {
      {"companion exit status 3", "sh HOME/PRE.SH", "exit 3", "note.txt",
       "pre:./NOTE.TXT\nkob:./NOTE.TXT\n"},
      {"companion killed by a signal", "sh HOME/PRE.SH", "kill -TERM $$", "note.txt",
       "pre:./NOTE.TXT\nkob:./NOTE.TXT\n"},
      // An empty field asks the interpreter to run the target itself.
      {"empty field, target ends with 3", "", "", "home/fail.sh", "pre:\nkob:./HOME/FAIL.SH\n"},
      {"empty field, target runs", "", "", "home/pre.sh", "pre:\nkob:./HOME/PRE.SH\n"},
      // The target is no program: the interpreter ends with 126.
      {"blank field, target no program", "   ", "", "note.txt", "kob:./NOTE.TXT\n"},
  };
  std::filesystem::permissions(box.path("HOME/PRE.SH"), std::filesystem::perms::owner_all);
  std::filesystem::permissions(box.path("HOME/FAIL.SH"), std::filesystem::perms::owner_all);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings settings;
    settings.preCommand = c.preCommand;
    box.putSettings(settings);
    box.putCompanion("echo \"kob:$*\" >> \"" + logPath() + "\"\n" + c.companion + "\n");
    box.put("NOTE.TXT", "Hello\r\n");
    std::filesystem::remove(logPath());
    const RunResult result = run({c.target});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(box.log(), c.log);
    if (c.target == "note.txt") {
      EXPECT_EQ(box.get("NOTE.TXT"), kAppended);
    }
  }
}

// The commands get the standard handles and nothing else of the program's,
// while it holds the trace file open and, for the companion, the lock. A
// program they start lists its handles: 0, 1 and 2, and 3, its own on the
// directory it lists (a handle more before it would push that one to 4).
TEST_F(RunCommand, TheCommandsGetOnlyTheStandardHandles) {
  const auto lister = [this](const std::string& tag) {
    return "ls -l /proc/self/fd > \"" + box.path(tag + ".fds") + "\"\n";
  };
  box.put("HOME/PRE.SH", lister("pre"));
  box.putCompanion(lister("kob"));
  const RunResult result = run({"note.txt"}, {"VRIX_TRACE=" + box.path("trace.log")});
  EXPECT_EQ(result.status, 0) << result.output;
  for (const std::string tag : {"pre", "kob"}) {
    SCOPED_TRACE(tag);
    const std::string listing = box.get(tag + ".fds");
    std::istringstream lines(listing);
    std::string handles;
    for (std::string line; std::getline(lines, line);) {
      const std::size_t arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      const std::size_t blank = line.rfind(' ', arrow - 1);
      handles += line.substr(blank + 1, arrow - blank - 1) + " ";
    }
    EXPECT_EQ(handles, "0 1 2 3 ") << listing;
  }
}

// A companion that is not there is named by the host path a lookup of its
// name gives, quoted: the shell says which file it missed and never reads
// the DOS name's backslashes or an & in it. Where a directory on the way is
// missing the name is handed as written, quoted all the same. Programs
// named like the pieces an unquoted & would make sit on the PATH and log.
TEST_F(RunCommand, MissingCompanionIsNamedByItsHostPathQuoted) {
  for (const char* piece : {"R", "Dkob.exe", "VRIXkob.exe", "VRIXKOB.EXE", "DKOB.EXE"}) {
    box.put(std::string("bin/") + piece, "#!/bin/sh\necho \"ran:$0\" >> \"" + logPath() + "\"\n");
    std::filesystem::permissions(box.path(std::string("bin/") + piece),
                                 std::filesystem::perms::owner_all);
  }
  const std::string path = "PATH=" + box.path("bin") + ":/usr/bin:/bin";
  struct Case {
    const char* home;  // the home prefix, with its directory made
    std::vector<std::string> args;
    std::string missed;  // the name the shell reports
  };
  const Case cases[] = {
      {"\\VRIX\\", {"note.txt"}, "./VRIX/KOB.EXE"},
      {"\\R&D\\", {"note.txt"}, "./R&D/KOB.EXE"},
      {"\\R&D\\", {}, "./R&D/KOB.EXE"},
      {"\\GONE&D\\", {}, "\\GONE&D\\KOB.EXE"},  // no such directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    box.put("vrix.cfg", std::string(c.home) + "\r\n");
    const std::string home = std::string(c.home).substr(1, std::string(c.home).size() - 2);
    if (home != "GONE&D") {
      box.put(home + "/config.kob", box.get("HOME/config.kob"));
    }
    box.put("NOTE.TXT", "Hello\r\n");
    std::filesystem::remove(logPath());
    const RunResult result = run(c.args, {path});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.errors.find(c.missed + ": not found"), std::string::npos) << result.errors;
    EXPECT_EQ(box.log().find("ran:"), std::string::npos) << box.log();
    if (!c.args.empty()) {
      EXPECT_EQ(box.get("NOTE.TXT"), kAppended);
    }
  }
}

// Sets the dispositions a run starts with, for the scope.
struct StartingSignals {
  struct sigaction savedInt {};
  struct sigaction savedQuit {};
  struct sigaction savedXfsz {};
  struct sigaction savedHup {};
  StartingSignals() {
    struct sigaction set {};
    set.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &set, &savedInt);
    ::sigaction(SIGXFSZ, &set, &savedXfsz);
    set.sa_handler = SIG_IGN;
    ::sigaction(SIGQUIT, &set, &savedQuit);
    ::sigaction(SIGHUP, &set, &savedHup);  // as under nohup
  }
  ~StartingSignals() {
    ::sigaction(SIGINT, &savedInt, nullptr);
    ::sigaction(SIGQUIT, &savedQuit, nullptr);
    ::sigaction(SIGXFSZ, &savedXfsz, nullptr);
    ::sigaction(SIGHUP, &savedHup, nullptr);
  }
  StartingSignals(const StartingSignals&) = delete;
  StartingSignals& operator=(const StartingSignals&) = delete;
};

TEST_F(RunCommand, CommandGetsTheDispositionsTheProgramStartedWith) {
  box.put("HOME/SIGS.SH", "grep '^SigIgn:' /proc/self/status >> \"" + logPath() + "\"\n");
  Settings settings;
  settings.preCommand = "sh HOME/SIGS.SH";
  box.putSettings(settings);
  RunResult result;
  {
    // Started with Ctrl-C at its default, Ctrl-\ and the hangup ignored.
    StartingSignals starting;
    result = run({"note.txt"});
  }
  EXPECT_EQ(result.status, 0) << result.output;
  const std::string log = box.log();
  const std::string prefix = "SigIgn:\t";
  ASSERT_EQ(log.rfind(prefix, 0), 0u) << log;
  const unsigned long long ignored = std::strtoull(log.c_str() + prefix.size(), nullptr, 16);
  auto isIgnored = [ignored](int signal) { return (ignored >> (signal - 1) & 1) != 0; };
  EXPECT_FALSE(isIgnored(SIGINT)) << log;
  EXPECT_TRUE(isIgnored(SIGQUIT)) << log;
  EXPECT_FALSE(isIgnored(SIGPIPE)) << log;
  EXPECT_FALSE(isIgnored(SIGXFSZ)) << log;
  EXPECT_TRUE(isIgnored(SIGHUP)) << log;  // one the program never touches
}

TEST_F(RunCommand, CtrlCEndsTheCommandButNotTheProgram) {
  if (!std::filesystem::exists("/usr/bin/setsid")) GTEST_SKIP() << "needs setsid";
  // The command sends Ctrl-C's signal to its whole process group, the
  // program's own, as the terminal does; the run is given a group of its
  // own for that. The program ends by its own way either way: after a
  // pre-command so ended it stops as the caller's abort, silently; after
  // the companion it goes on.
  const std::string interrupt = "kill -INT 0\necho survived >> \"" + logPath() + "\"\n";
  box.put("HOME/INT.SH", "echo \"pre:$*\" >> \"" + logPath() + "\"\n" + interrupt);
  struct Case {
    const char* what;
    std::string preCommand;
    std::string companion;
    int status;
    std::string log;
    std::string target;
  };
  const Case cases[] = {
      {"pre-command", "sh HOME/INT.SH", "", 255, "pre:./NOTE.TXT\n", "Hello\r\n"},
      {"companion", "sh HOME/PRE.SH", interrupt, 0, "pre:./NOTE.TXT\nkob:./NOTE.TXT\n", kAppended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings settings;
    settings.preCommand = c.preCommand;
    box.putSettings(settings);
    box.putCompanion("echo \"kob:$*\" >> \"" + logPath() + "\"\n" + c.companion);
    box.put("NOTE.TXT", "Hello\r\n");
    std::filesystem::remove(logPath());
    RunOptions options = box.options({vrixBinary(), "note.txt"});
    options.program = "/usr/bin/setsid";
    RunResult result;
    {
      StartingSignals starting;
      result = runProgram(options);
    }
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(box.log(), c.log);
    EXPECT_EQ(box.get("NOTE.TXT"), c.target);
  }
}

TEST(RunCommandEmpty, StartsTheInterpreterWithNoArgument) {
  TempDir dir;
  writeFile(dir / "typed", "echo interactive > \"" + (dir / "out") + "\"\n");
  const std::string report = reportFromChild([&] {
    ::unsetenv("COMSPEC");
    const int typed = ::open((dir / "typed").c_str(), O_RDONLY);
    if (typed < 0 || ::dup2(typed, 0) < 0) return std::string("no input");
    try {
      runCommand("", "");
    } catch (const RaisedError& raised) {
      return "raised " + std::to_string(raised.number);
    }
    return std::string("ran");
  });
  EXPECT_EQ(report, "ran");
  EXPECT_EQ(readFile(dir / "out"), "interactive\n");
}

}  // namespace
}  // namespace vrix::support
