// Runs that meet on one target: the block is added once however many runs
// start together, a run that finds the target locked waits and then finds
// the marker, and the lock never meets the locks other programs take.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.h"

namespace vrix::support {
namespace {

const std::string kBlock = " \r\nRegards,\r\nSomeone\r\n-- MARK --\r\n";

// Waits (up to about ten seconds) until `file` exists in the drive.
bool appears(const Sandbox& box, const std::string& file) {
  for (int i = 0; i < 1000 && !box.exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return box.exists(file);
}

TEST(ConcurrentRuns, EightRunsAtOnceAddTheBlockOnce) {
  Sandbox box;
  box.setUp();
  // A long appendix, so that one run's block could be cut into by another.
  std::string appendix;
  std::string block = " \r\n";
  for (int line = 0; line < 300; ++line) {
    appendix += "appendix line " + std::to_string(line) + " of the closing words\r\n";
  }
  block += appendix + "-- MARK --\r\n";
  box.put("HOME/SIG.TXT", appendix);
  box.put("note.txt", "Hello\r\n");
  // The companion dawdles, so that every run is well inside its work.
  box.putCompanion("sleep 0.2\n");
  std::vector<RunResult> results(8);
  std::vector<std::thread> runs;
  for (RunResult& result : results) {
    runs.emplace_back([&box, &result] { result = runProgram(box.options({"note.txt"})); });
  }
  for (std::thread& run : runs) run.join();
  for (const RunResult& result : results) {
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
  }
  EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + block);
  EXPECT_FALSE(box.exists("NOTE.TXT"));
}

TEST(ConcurrentRuns, ASecondRunWaitsSaysSoAndFindsTheMarker) {
  Sandbox box;
  box.setUp();
  box.put("note.txt", "Hello\r\n");
  box.putCompanion("touch \"" + box.path("started") + "\"\nwhile [ ! -e \"" + box.path("go") +
                   "\" ]; do sleep 0.02; done\n");
  RunResult first;
  std::thread one([&] { first = runProgram(box.options({"note.txt"})); });
  ASSERT_TRUE(appears(box, "started"));
  RunOptions traced = box.options({"note.txt"});
  traced.env.push_back("VRIX_TRACE=" + box.path("trace.txt"));
  RunResult second;
  std::thread two([&] { second = runProgram(traced); });
  // The second run says it waits before it is let go.
  bool waiting = false;
  for (int i = 0; i < 1000 && !waiting; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    waiting =
        box.exists("trace.txt") && box.get("trace.txt").find("waiting for it") != std::string::npos;
  }
  box.put("go", "");
  one.join();
  two.join();
  EXPECT_TRUE(waiting);
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);
  EXPECT_NE(box.get("trace.txt").find("marker found"), std::string::npos);
  // The second run ran its pre-command only.
  EXPECT_EQ(box.log(), "pre:./note.txt\npre:./note.txt\n");
}

TEST(ConcurrentRuns, ACompanionsOwnRecordLockOnTheTargetDoesNotHang) {
  Sandbox box;
  box.setUp();
  box.put("note.txt", "Hello\r\n");
  // A write lock on the whole file, waited for (F_SETLKW): struct flock is
  // type, whence, start, length and pid on this host.
  box.putCompanion(
      "perl -e 'use Fcntl; open(my $f, \"+<\", $ARGV[0]) or exit 2;"
      " my $lock = pack(\"s s x4 q q l x4\", F_WRLCK, SEEK_SET, 0, 0, 0);"
      " fcntl($f, F_SETLKW, $lock) or exit 3; print STDERR \"locked\\n\"' \"$1\""
      " && echo locked >> \"" +
      box.path("log.txt") + "\"\n");
  const RunResult result = runProgram(box.options({"note.txt"}));
  EXPECT_EQ(result.status, 0) << result.output << result.errors;
  EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);
  EXPECT_EQ(box.log(), "pre:./note.txt\nlocked\n");
}

TEST(ConcurrentRuns, ARunStartedByTheCompanionOnTheSameFileEndsAtOnce) {
  Sandbox box;
  box.setUp();
  box.put("note.txt", "Hello\r\n");
  // The inner run would wait for the run that waits for it.
  box.putCompanion("\"" + vrixBinary() + "\" note.txt > \"" + box.path("inner.txt") +
                   "\"\necho \"inner:$?\" >> \"" + box.path("log.txt") + "\"\n");
  const RunResult result = runProgram(box.options({"note.txt"}));
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(isReports(box.get("inner.txt"), {"Permission denied"})) << box.get("inner.txt");
  EXPECT_EQ(box.log(), "pre:./note.txt\npre:./note.txt\ninner:255\n");
  EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);
}

TEST(ConcurrentRuns, ALockNamedByACallerThatHasEndedHoldsNothing) {
  Sandbox box;
  box.setUp();
  box.put("note.txt", "Hello\r\n");
  // Handed down by a run that has ended since: the file is not locked.
  struct stat info {};
  ASSERT_EQ(stat(box.path("note.txt").c_str(), &info), 0);
  RunOptions options = box.options({"note.txt"});
  options.env.push_back("VRIX_LOCKED=" + std::to_string(info.st_dev) + ":" +
                        std::to_string(info.st_ino));
  const RunResult result = runProgram(options);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);
}

}  // namespace
}  // namespace vrix::support
