// The driver's flow as a user meets it: the command tail as the target
// name, the no-argument path, the skip switch, and the locator and settings
// files failing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace vrix::support {
namespace {

// Every entry of the drive with the bytes of each file, to tell that a run
// created or changed nothing.
std::map<std::string, std::string> listing(const Sandbox& box) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(box.drive.path)) {
    const std::string name = std::filesystem::relative(entry.path(), box.drive.path).string();
    entries[name] = entry.is_regular_file() ? readFile(entry.path().string()) : "<dir>";
  }
  return entries;
}

// The name as the driver folds it: a to z in capitals.
std::string folded(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// The sandbox's drive, with a pre-command that logs how many words it was
// given, so that a name with blanks shows whether it arrived as one.
void setUpDrive(const Sandbox& box) {
  box.setUp();
  box.put("HOME/PRE.SH",
          "printf 'pre:%s:%s\\n' \"$#\" \"$*\" >> \"" + box.path("log.txt") + "\"\n");
}

class Driver : public testing::Test {
 protected:
  void SetUp() override { setUpDrive(box); }
  RunResult run(std::vector<std::string> args) const {
    return runProgram(box.options(std::move(args)));
  }
  Sandbox box;
};

TEST_F(Driver, WorkedExampleWithOutputRedirected) {
  std::filesystem::remove(box.path("vrix.cfg"));
  const RunResult result = run({"note.txt"});
  EXPECT_EQ(result.status, 255);
  EXPECT_TRUE(std::regex_match(
      result.output,
      std::regex("\r\nFile not found in module VRIX     at address [0-9A-F]{4}:[0-9A-F]{4}\r\n")))
      << testing::PrintToString(result.output);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(box.log(), "");
}

TEST_F(Driver, CommandTailBecomesTheTargetName) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string log;  // what the pre-command and the companion were given
    int status;
  };
  // The longest name whose pre-command still fits the interpreter's line.
  const std::string longest(109, 'a');
  const Case cases[] = {
      {"folded", {"note.txt"}, "pre:1:./NOTE.TXT\nkob:./NOTE.TXT\n", 0},
      {"mixed case", {"NoTe.TxT"}, "pre:1:./NOTE.TXT\nkob:./NOTE.TXT\n", 0},
      {"blanks around", {"  note.txt  "}, "pre:1:./NOTE.TXT\nkob:./NOTE.TXT\n", 0},
      {"two arguments, one name", {"a", "b"}, "pre:1:./A B\nkob:./A B\n", 0},
      {"inner blanks kept", {"a  b"}, "pre:1:./A  B\nkob:./A  B\n", 0},
      {"high bytes kept", {"caf\xe9.t\xe0t"}, "pre:1:./CAF\xe9.T\xe0T\nkob:./CAF\xe9.T\xe0T\n", 0},
      {"cut at CR", {"ab\rcd"}, "pre:1:./AB\nkob:./AB\n", 0},
      {"cut at CR in a later argument", {"ab", "\rcd"}, "pre:1:./AB\nkob:./AB\n", 0},
      // The tab begins the name, which the name rules then reject before
      // any command is handed it.
      {"leading tab", {"\tnote"}, "", 255},
      // The limit counts the name as typed; the commands get the file the
      // name rules make of it.
      {"longest name", {longest}, "pre:1:./AAAAAAAA.AAA\nkob:./AAAAAAAA.AAA\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox fresh;
    setUpDrive(fresh);
    const RunResult result = runProgram(fresh.options(c.args));
    EXPECT_EQ(result.status, c.status) << testing::PrintToString(result.output);
    if (c.status == 0) {
      EXPECT_EQ(result.output, "");
    }
    EXPECT_EQ(fresh.log(), c.log);
  }
}

TEST_F(Driver, TailTooLongEndsBeforeAnythingIsRead) {
  // Without a locator, a tail of 126 bytes gets as far as looking for it.
  std::filesystem::remove(box.path("vrix.cfg"));
  const RunResult longest = run({std::string(125, 'a')});
  EXPECT_EQ(longest.status, 255);
  EXPECT_TRUE(isReports(longest.output, {"File not found"})) << longest.output;
  setUpDrive(box);

  const std::vector<std::vector<std::string>> tails = {
      {std::string(126, 'a')},
      {std::string(62, 'a'), std::string(63, 'b')},
      {"note.txt", std::string(200, ' ')},
  };
  // Without a locator too: the tail is refused before it is looked for.
  for (bool withLocator : {true, false}) {
    if (!withLocator) std::filesystem::remove(box.path("vrix.cfg"));
    for (const auto& args : tails) {
      const auto before = listing(box);
      const RunResult result = run(args);
      EXPECT_EQ(result.status, 255);
      EXPECT_TRUE(isReports(result.output, {"Illegal function call"})) << result.output;
      EXPECT_EQ(listing(box), before);
    }
  }
}

TEST_F(Driver, ShellWordsInTheNameRunNothing) {
  // Each would create PWNED if the interpreter read the name as shell text
  // (the folding to capitals leaves a redirection working).
  const std::string names[] = {"a;>pwned", "a$(>pwned)", "a`>pwned`",      "a|>pwned",
                               "a&>pwned", "a'>pwned'",  "a\"$(>pwned)\"", "$(>pwned)"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // No such file: a bad name by the DOS rules, refused before any
    // command is handed it.
    const RunResult refused = run({name});
    EXPECT_EQ(refused.status, 255);
    EXPECT_TRUE(isReports(refused.output, {"Bad file name"})) << refused.output;
    EXPECT_EQ(box.log(), "");
    // The caller's own file of that name: both commands get it whole.
    box.put(name, "Hello\r\n");
    const RunResult taken = run({name});
    EXPECT_EQ(taken.status, 0) << taken.output;
    EXPECT_EQ(box.log(), "pre:1:./" + name + "\nkob:./" + name + "\n");
    EXPECT_FALSE(box.exists("PWNED"));
    EXPECT_FALSE(box.exists("pwned"));
    std::filesystem::remove(box.path("log.txt"));
    std::filesystem::remove(box.path(name));
  }
}

TEST_F(Driver, NamesTheShellSplitsReachBothCommandsWhole) {
  const std::string names[] = {"a&b", "it's", "a b&c"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string upper = folded(name);
    const RunResult result = run({name});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(box.log(), "pre:1:./" + upper + "\nkob:./" + upper + "\n");
    EXPECT_TRUE(box.exists(upper));
    std::filesystem::remove(box.path("log.txt"));
  }
}

TEST_F(Driver, NoArgumentStartsTheCompanionOnly) {
  // The settings take no part; the companion stored as kob.exe is KOB.EXE.
  std::filesystem::remove(box.path("HOME/config.kob"));
  const std::vector<std::vector<std::string>> tails = {{}, {""}, {"   "}, {" ", " "}};
  for (const auto& args : tails) {
    SCOPED_TRACE(testing::PrintToString(args));
    const auto before = listing(box);
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(box.log(), "kob:\n");
    std::filesystem::remove(box.path("log.txt"));
    EXPECT_EQ(listing(box), before);
  }
}

TEST_F(Driver, SkipSwitch) {
  struct Case {
    std::string value;
    int status;
    std::string message;  // of the report, when the value fails
    bool goesOn;
  };
  const Case cases[] = {
      {"1", 0, "", false},
      {"-1", 0, "", false},
      {"5abc", 0, "", false},
      {"1 0", 0, "", false},
      {"&H1", 0, "", false},
      {"", 0, "", true},
      {"0", 0, "", true},
      {"no", 0, "", true},
      {"X1", 0, "", true},
      {"1E400", 255, "Overflow", false},
      {"2.5%", 255, "Type mismatch", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("skip switch " + c.value);
    Settings settings;
    settings.skipSwitch = c.value;
    box.putSettings(settings);
    std::filesystem::remove(box.path("NOTE.TXT"));
    std::filesystem::remove(box.path("log.txt"));
    const RunResult result = run({"note.txt"});
    EXPECT_EQ(result.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(result.output, "");
    } else {
      EXPECT_TRUE(isReports(result.output, {c.message})) << result.output;
    }
    if (c.goesOn) {
      EXPECT_EQ(box.log(), "pre:1:./NOTE.TXT\nkob:./NOTE.TXT\n");
      EXPECT_TRUE(box.exists("NOTE.TXT"));
    } else {
      EXPECT_EQ(box.log(), "");
      EXPECT_FALSE(box.exists("NOTE.TXT"));
    }
  }
}

TEST_F(Driver, LocatorAndSettingsFailures) {
  struct Case {
    const char* what;
    std::function<void(const Sandbox&)> spoil;
    std::vector<std::string> args;
    std::string message;
  };
  const auto remove = [](const char* relative) {
    return [relative](const Sandbox& b) { std::filesystem::remove(b.path(relative)); };
  };
  const auto put = [](const char* relative, std::string bytes) {
    return [relative, bytes](const Sandbox& b) { b.put(relative, bytes); };
  };
  std::string tenFields;
  for (int i = 0; i < 10; ++i) tenFields += "f\r\n";
  std::string lineFeedsOnly;
  for (int i = 0; i < 11; ++i) lineFeedsOnly += "0\n";
  const Case cases[] = {
      {"locator missing", remove("vrix.cfg"), {"note.txt"}, "File not found"},
      {"locator missing, no argument", remove("vrix.cfg"), {}, "File not found"},
      {"home directory missing", put("vrix.cfg", "NOPE/\r\n"), {"note.txt"}, "Path not found"},
      {"settings missing", remove("HOME/config.kob"), {"note.txt"}, "File not found"},
      {"locator empty", put("vrix.cfg", ""), {"note.txt"}, "Input past end of file"},
      {"locator empty, no argument", put("vrix.cfg", ""), {}, "Input past end of file"},
      {"locator of blanks only", put("vrix.cfg", "   "), {}, "Input past end of file"},
      {"ten settings", put("HOME/config.kob", tenFields), {"note.txt"}, "Input past end of file"},
      {"settings ended by line feeds",
       put("HOME/config.kob", lineFeedsOnly),
       {"note.txt"},
       "Input past end of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box.setUp();
    c.spoil(box);
    const auto before = listing(box);
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(isReports(result.output, {c.message})) << result.output;
    EXPECT_EQ(listing(box), before);
  }
}

TEST_F(Driver, SettingsEndedByLineFeedsWithCommas) {
  box.put("HOME/config.kob",
          "one,\ntwo,\nthree,\nfour,\nfive,\nHOME/SIG.TXT,\nsh HOME/PRE.SH,\n0,\nnine,\nten,\n"
          "-- MARK --\n");
  box.put("NOTE.TXT", "Hello\r\n");
  const RunResult result = run({"note.txt"});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(box.log(), "pre:1:./NOTE.TXT\nkob:./NOTE.TXT\n");
  EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n \r\nRegards,\r\nSomeone\r\n-- MARK --\r\n");
}

}  // namespace
}  // namespace vrix::support
