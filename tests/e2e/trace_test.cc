// The trace explains a silent run and changes nothing else about it.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
