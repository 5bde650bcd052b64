// The trace explains a silent run and changes nothing else about it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace vrix::support {
namespace {

struct Scenario {
  const char* name;
  std::vector<std::string> args;
  Settings settings;
  std::string target;
  std::vector<std::string> traced;  // lines the trace must hold, in order
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

std::vector<Scenario> scenarios() {
  Settings skip;
  skip.skipSwitch = "&H1";
  Settings missingAppendix;
  missingAppendix.appendixFile = "HOME/NONE.TXT";
  return {
      {"NoArgument",
       {},
       {},
       "Hello\r\n",
       {"target \"\"", "home prefix \"HOME/\"", "run \"HOME/KOB.EXE\" as \"./HOME/kob.exe\"",
        "interpreter argv: \"/bin/sh\" \"-c\" \"./HOME/kob.exe\"", "end: status 0"}},
      {"SkipSwitchSet",
       {"note.txt"},
       skip,
       "Hello\r\n",
       {"target \"NOTE.TXT\"", "setting 8 \"&H1\"", "skip switch \"&H1\" is 1: stop",
        "end: status 0"}},
      {"MarkerFound",
       {"note.txt"},
       {},
       "Hello\r\n-- MARK --\r\n",
       {"skip switch \"0\" is 0: go on", "run \"sh HOME/PRE.SH NOTE.TXT\"",
        "scan \"NOTE.TXT\": length 19", "scan: line feed 1 at position 7: marker follows",
        "marker found", "end: status 0"}},
      {"Appending",
       {"note.txt"},
       {},
       "Hi there\r\nHello\r\n",
       {"scan: line feed 1 at position 10: no marker", "marker missing",
        "run \"HOME/kob.exe NOTE.TXT\"", "append: blank line", "append: copied line \"Regards,\"",
        "append: marker line \"-- MARK --\"", "end: status 0"}},
      {"Failing",
       {"note.txt"},
       missingAppendix,
       "Hello\r\n",
       {"run \"HOME/kob.exe NOTE.TXT\"", "error 53 (File not found) at ",
        "append_pass.cc:", "end: status 255"}},
  };
}

class Trace : public ::testing::TestWithParam<Scenario> {};

TEST_P(Trace, ExplainsTheRunAndChangesNothingElse) {
  const Scenario& scenario = GetParam();
  Sandbox plain;
  plain.setUp(scenario.settings);
  plain.put("NOTE.TXT", scenario.target);
  const RunResult without = runProgram(plain.options(scenario.args));

  Sandbox traced;
  traced.setUp(scenario.settings);
  traced.put("NOTE.TXT", scenario.target);
  RunOptions options = traced.options(scenario.args);
  const std::string traceFile = traced.drive.path + "/trace.log";
  options.env.push_back("VRIX_TRACE=" + traceFile);
  const RunResult with = runProgram(options);

  EXPECT_EQ(with.status, without.status);
  EXPECT_EQ(with.output, without.output);
  EXPECT_EQ(with.errors, without.errors);
  EXPECT_EQ(traced.get("NOTE.TXT"), plain.get("NOTE.TXT"));
  EXPECT_EQ(traced.log(), plain.log());

  struct stat info {};
  ASSERT_EQ(stat(traceFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the trace shows every setting";

  const std::string trace = readFile(traceFile);
  std::size_t at = 0;
  for (const std::string& line : scenario.traced) {
    const std::size_t found = trace.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing, in order: " << line << "\n" << trace;
    at = found + line.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Trace, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& param) {
                           return std::string(param.param.name);
                         });

// A run that fails or does what the user did not mean says in the trace
// which file or command it was about, and what the host said.
TEST(TraceNames, TheFileOrCommandOfEachFailure) {
  struct Case {
    const char* what;
    void (*change)(const Sandbox& box, Settings& settings, RunOptions& options);
    std::vector<std::string> traced;  // @DRIVE@ stands for the drive's path
  };
  const Case cases[] = {
      {"missing locator",
       [](const Sandbox& box, Settings&, RunOptions&) {
         std::filesystem::remove(box.path("vrix.cfg"));
       },
       {"error 53 (File not found) at ", ", called at src/launcher/driver.cc:",
        ", in open \"\\\\vrix.cfg\" for Input on channel 3: \"C:\\\\VRIX.CFG\" at "
        "\"@DRIVE@/VRIX.CFG\": No such file or directory"}},
      {"missing settings",
       [](const Sandbox& box, Settings&, RunOptions&) {
         std::filesystem::remove(box.path("HOME/config.kob"));
       },
       {"error 53 (File not found)",
        "in open \"HOME/config.kob\" for Input on channel 3: \"C:\\\\HOME\\\\CONFIG.KOB\" at "
        "\"@DRIVE@/HOME/CONFIG.KOB\": No such file or directory"}},
      {"missing appendix",
       [](const Sandbox&, Settings& settings, RunOptions&) {
         settings.appendixFile = "HOME/NONE.TXT";
       },
       {"open \"NOTE.TXT\" for Append on channel 3: \"C:\\\\NOTE.TXT\" at \"@DRIVE@/NOTE.TXT\": "
        "opened",
        "error 53 (File not found)", "in open \"HOME/NONE.TXT\" for Input on channel 4"}},
      {"malformed drive map",
       [](const Sandbox&, Settings&, RunOptions& options) { options.env[1] += ";D=relative/dir"; },
       {"drives: VRIX_DRIVES is malformed, no drive exists: item \"D=relative/dir\": the "
        "directory is not an absolute path",
        "error 68 (Device unavailable)"}},
      {"companion that cannot run",
       [](const Sandbox& box, Settings&, RunOptions&) {
         chmod(box.path("HOME/kob.exe").c_str(), 0644);
       },
       {"run \"HOME/kob.exe NOTE.TXT\" as \"./HOME/kob.exe ./NOTE.TXT\"",
        "command ended: exit status 126", "end: status 0"}},
      {"mistyped pre-command",
       [](const Sandbox&, Settings& settings, RunOptions&) {
         settings.preCommand = "no-such-editor";
       },
       {"run \"no-such-editor NOTE.TXT\" as \"no-such-editor ./NOTE.TXT\"",
        "command ended: exit status 127"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    Settings settings;
    RunOptions options = box.options({"note.txt"});
    c.change(box, settings, options);  // the settings and the environment
    box.setUp(settings);
    box.put("NOTE.TXT", "Hello\r\n");
    c.change(box, settings, options);  // the files, now they are there
    options.env.push_back("VRIX_TRACE=" + box.path("trace.log"));
    runProgram(options);
    const std::string trace = box.get("trace.log");
    std::size_t at = 0;
    for (std::string line : c.traced) {
      for (std::size_t d = line.find("@DRIVE@"); d != std::string::npos; d = line.find("@DRIVE@")) {
        line.replace(d, 7, box.drive.path);
      }
      const std::size_t found = trace.find(line, at);
      ASSERT_NE(found, std::string::npos) << "missing, in order: " << line << "\n" << trace;
      at = found + line.size();
    }
  }
}

// A locator or settings file written with line feeds alone reads as fields
// run together; the trace names the cause once for each such file.
TEST(TraceNames, LinesEndedByALineFeedAloneOnceForEachFile) {
  const std::string settingsLf =
      "1\n2\n3\n4\n5\nHOME/SIG.TXT\nsh HOME/PRE.SH\n0\n9\n10\n-- MARK --\n";
  const std::string settingsCrLf =
      "1\r\n2\r\n3\r\n4\r\n5\r\nHOME/SIG.TXT\r\nsh HOME/PRE.SH\r\n0\r\n9\r\n10\r\n-- MARK --\r\n";
  struct Case {
    const char* what;
    std::string locator;
    std::string settings;
    int status;
    std::vector<std::string> told;  // the files named, in order
  };
  const Case cases[] = {
      {"CR LF throughout", "HOME/\r\n", settingsCrLf, 0, {}},
      {"the locator", "HOME/\n", settingsCrLf, 0, {"C:\\\\VRIX.CFG"}},
      {"the settings", "HOME/\r\n", settingsLf, 255, {"C:\\\\HOME\\\\CONFIG.KOB"}},
      {"both", "HOME/\n\n", settingsLf, 255, {"C:\\\\VRIX.CFG", "C:\\\\HOME\\\\CONFIG.KOB"}},
      {"a line feed in quotes is the field's", "\"HOME/\n\"\r\n", settingsCrLf, 255, {}},
  };
  const std::string told =
      ": this file's lines end in LF alone; fields are ended by CR LF or CR, and a field runs "
      "on over a line feed alone\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.setUp();
    box.put("vrix.cfg", c.locator);
    box.put("HOME/config.kob", c.settings);
    box.put("NOTE.TXT", "Hello\r\n");
    RunOptions options = box.options({"note.txt"});
    options.env.push_back("VRIX_TRACE=" + box.path("trace.log"));
    EXPECT_EQ(runProgram(options).status, c.status);
    std::string expected;
    for (const std::string& name : c.told) expected += "fields of \"" + name + "\"" + told;
    std::string seen;
    std::istringstream trace(box.get("trace.log"));
    for (std::string line; std::getline(trace, line);) {
      if (line.starts_with("fields of ")) seen += line + "\n";
    }
    EXPECT_EQ(seen, expected);
  }
}

TEST(TraceFile, ThatCannotBeWrittenChangesNothing) {
  Sandbox box;
  box.setUp();
  box.put("NOTE.TXT", "Hello\r\n");
  RunOptions options = box.options({"note.txt"});
  options.env.push_back("VRIX_TRACE=" + box.drive.path + "/no/such/dir/trace.log");
  const RunResult run = runProgram(options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n \r\nRegards,\r\nSomeone\r\n-- MARK --\r\n");
}

}  // namespace
}  // namespace vrix::support
