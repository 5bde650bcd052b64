// A caller that closed standard input, output or error (`>&-`, a daemon):
// the program's own files never take their numbers, so its report cannot
// land in the user's file, and the run ends as it would have.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/sandbox.h"

namespace vrix::support {
namespace {

// The built program, started by a shell that closes `closes` for it.
RunResult runClosing(const Sandbox& box, const std::string& closes,
                     const std::vector<std::string>& extraEnv = {}) {
  RunOptions options = box.options({});
  options.program = "/bin/sh";
  options.args = {"-c", "exec \"$0\" \"$@\" " + closes, vrixBinary(), "note.txt"};
  options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
  return runProgram(options);
}

struct Closed {
  const char* closes;
  bool outputOpen;  // the report reaches the test
};

const Closed kClosed[] = {
    {">&-", false},
    {"<&- >&- 2>&-", false},
    {"<&- 2>&-", true},
    {"2>&-", true},
};

TEST(ClosedStandardHandles, TheReportNeverLandsInTheTarget) {
  // A missing appendix: the target is open for appending when the run
  // fails, and nothing has been written to it yet.
  const std::string letter = "Dear A.,\r\n" + std::string(200, 'x') + "\r\n";
  for (const Closed& closed : kClosed) {
    SCOPED_TRACE(closed.closes);
    Sandbox box;
    Settings settings;
    settings.appendixFile = "HOME/NONE.TXT";
    box.setUp(settings);
    box.put("NOTE.TXT", letter);
    const RunResult run = runClosing(box, closed.closes);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(box.get("NOTE.TXT"), letter);
    if (closed.outputOpen) {
      EXPECT_TRUE(isReports(run.output, {"File not found"})) << run.output;
    } else {
      EXPECT_EQ(run.output, "");
    }
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(box.log(), "pre:./NOTE.TXT\nkob:./NOTE.TXT\n");
  }
}

TEST(ClosedStandardHandles, ARunThatSucceedsIsUnchanged) {
  for (const Closed& closed : kClosed) {
    SCOPED_TRACE(closed.closes);
    Sandbox box;
    box.setUp();
    // The companion tells where its own standard output goes.
    box.putCompanion("echo \"kob:$*\" >> \"" + box.path("log.txt") + "\"\n" +
                     "echo \"out:$(readlink /proc/$$/fd/1)\" >> \"" + box.path("log.txt") + "\"\n");
    box.put("NOTE.TXT", "Hello\r\n");
    const std::string traceFile = box.path("trace.log");
    const RunResult run = runClosing(box, closed.closes, {"VRIX_TRACE=" + traceFile});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n \r\nRegards,\r\nSomeone\r\n-- MARK --\r\n");
    // A command gets the null device where the caller left nothing.
    const std::string companionOutput = closed.outputOpen ? "pipe:" : "/dev/null";
    if (access("/proc/self/fd/1", F_OK) == 0) {
      EXPECT_NE(box.log().find("\nout:" + companionOutput), std::string::npos) << box.log();
    }
    EXPECT_NE(readFile(traceFile).find("end: status 0"), std::string::npos);
  }
}

}  // namespace
}  // namespace vrix::support
