// The trace never changes the run: not when it names a FIFO that no one
// reads, and not under a descriptor limit that leaves the run just enough.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/sandbox.h"

namespace vrix::support {
namespace {

constexpr const char* kAppended = "Hello\r\n \r\nRegards,\r\nSomeone\r\n-- MARK --\r\n";

TEST(TraceLimits, AFifoNeverHoldsTheRunUp) {
  struct Case {
    const char* what;
    bool withReader;     // a reader that holds the FIFO open, full, and never reads
    bool standardError;  // the FIFO is the run's standard error, named as /dev/stderr
  };
  const Case cases[] = {{"no reader", false, false},
                        {"a reader that reads nothing", true, false},
                        {"the standard error, full", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.setUp();
    box.put("NOTE.TXT", "Hello\r\n");
    const std::string fifo = box.path("trace.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = -1;
    int filler = -1;
    if (c.withReader) {
      reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
      ASSERT_GE(filler, 0);
      const std::string block(4096, 'f');
      while (write(filler, block.data(), block.size()) > 0) {
      }
    }
    RunOptions options = box.options({"note.txt"});
    if (c.standardError) {
      options.program = "/bin/sh";
      options.args = {"-c", "exec \"$0\" note.txt 2>\"$1\"", vrixBinary(), fifo};
      options.env.push_back("VRIX_TRACE=/dev/stderr");
    } else {
      options.env.push_back("VRIX_TRACE=" + fifo);
    }
    // A run that waited for the FIFO would be killed after 20 seconds.
    const RunResult run = runProgram(options);
    if (reader >= 0) close(reader);
    if (filler >= 0) close(filler);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(box.get("NOTE.TXT"), kAppended);
    EXPECT_EQ(box.log(), "pre:./NOTE.TXT\nkob:./NOTE.TXT\n");
  }
}

// The appending run, under a limit of `descriptors` open files.
RunResult runLimited(const Sandbox& box, int descriptors, const std::string& traceFile) {
  box.put("NOTE.TXT", "Hello\r\n");
  if (box.exists("log.txt")) box.put("log.txt", "");
  RunOptions options = box.options({});
  options.program = "/bin/sh";
  options.args = {"-c", "ulimit -n \"$1\" && exec \"$0\" note.txt", vrixBinary(),
                  std::to_string(descriptors)};
  if (!traceFile.empty()) options.env.push_back("VRIX_TRACE=" + traceFile);
  return runProgram(options);
}

TEST(TraceLimits, TheLimitThatServesTheRunServesItTraced) {
  Sandbox box;
  // A pre-command that needs no descriptor: the logging one fails under a
  // tight limit, which ends the run before it meets the limit itself.
  Settings settings;
  settings.preCommand = ":";
  box.setUp(settings);
  // The smallest limit under which the run without trace succeeds.
  int limit = 3;
  RunResult below;
  std::string commandsRun;
  for (; limit <= 32; ++limit) {
    const RunResult plain = runLimited(box, limit, "");
    commandsRun = box.log();
    if (plain.status == 0 && box.get("NOTE.TXT") == kAppended) break;
    if (plain.status == 2) GTEST_SKIP() << "the shell cannot set the limit";
    below = plain;
  }
  ASSERT_LE(limit, 32) << "no limit served the run";
  // One fewer is too tight for the run itself, not for starting it.
  ASSERT_TRUE(isReports(below.output, {"Too many files"})) << limit - 1 << ": " << below.output;

  const std::string traceFile = box.path("trace.log");
  const RunResult traced = runLimited(box, limit, traceFile);
  EXPECT_EQ(traced.status, 0) << "limit " << limit << ": " << traced.output;
  EXPECT_EQ(traced.output, "");
  EXPECT_EQ(box.get("NOTE.TXT"), kAppended);
  // The commands live under the same limit, and fare as they did.
  EXPECT_EQ(box.log(), commandsRun);
  // The trace is written too, as far as a descriptor is free for a line.
  EXPECT_NE(readFile(traceFile).find("end: status 0"), std::string::npos);
}

}  // namespace
}  // namespace vrix::support
