// The whole job on a sandbox drive, as a user sees it.
#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace vrix::support {
namespace {

TEST(Smoke, AppendsOnceThenFindsTheMarker) {
  Sandbox box;
  box.setUp();
  box.put("NOTE.TXT", "Hello\r\n");
  RunResult first = runProgram(box.options({"note.txt"}));
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.output, "");
  EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n \r\nRegards,\r\nSomeone\r\n-- MARK --\r\n");
  RunResult second = runProgram(box.options({"note.txt"}));
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n \r\nRegards,\r\nSomeone\r\n-- MARK --\r\n");
  EXPECT_EQ(box.log(), "pre:./NOTE.TXT\nkob:./NOTE.TXT\npre:./NOTE.TXT\n");
}

TEST(Smoke, MissingLocatorInProcess) {
  Sandbox box;
  RunResult run = runInProcess(box.inProcess({"note.txt"}));
  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(isReports(run.output, {"File not found"})) << run.output;
}

}  // namespace
}  // namespace vrix::support
