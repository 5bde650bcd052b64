// A fatal error while the block is not yet whole: the report comes, and
// the end of the run leaves the target as it was, or a second report tells
// why it could not put it back.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/fault_seam.h"
#include "support/sandbox.h"

namespace vrix::support {
namespace {

using host::Call;
using host::Fault;

constexpr const char kWriteSeen[] = "<write>";

// An empty appendix: the blank line waits in the target's buffer when the
// first line read of the appendix fails.
void emptyAppendix(const Sandbox& box) {
  box.setUp();
  box.put("HOME/SIG.TXT", "");
  box.put("NOTE.TXT", "Hello\r\n");
}

// Marks every host write in the run's own output, so that the output tells
// whether it came before or after the report; then answers with `fault`.
host::FaultHook markWrites(Fault fault) {
  return [fault](Call call) {
    if (call != Call::write) return Fault{};
    (void)::write(STDOUT_FILENO, kWriteSeen, sizeof kWriteSeen - 1);
    return fault;
  };
}

// Splits the output at the one write mark: the reports before it and after.
struct Split {
  std::string before;
  std::string after;
  bool oneMark = false;
};

Split splitAtWrite(const std::string& output) {
  const std::string mark = kWriteSeen;
  const std::size_t at = output.find(mark);
  if (at == std::string::npos) return Split{output, "", false};
  Split split{output.substr(0, at), output.substr(at + mark.size()), true};
  split.oneMark = split.after.find(mark) == std::string::npos;
  return split;
}

TEST(FatalOutput, ABlockCutShortNeverReachesTheFile) {
  const Sandbox box;
  emptyAppendix(box);
  InProcessOptions run = box.inProcess({"note.txt"});
  run.hook = markWrites(Fault{});
  const RunResult result = runInProcess(run);
  EXPECT_EQ(result.status, 255);
  const Split split = splitAtWrite(result.output);
  EXPECT_FALSE(split.oneMark) << "the target was written to: " << result.output;
  EXPECT_TRUE(isReports(result.output, {"Input past end of file"})) << result.output;
  EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n");
  EXPECT_EQ(box.log(), "pre:./NOTE.TXT\nkob:./NOTE.TXT\n");
}

// The block's write fails once: the target is put back, the run ends with
// the write's report, and the trace says that the block was taken back.
TEST(FatalOutput, ATakenBackBlockIsTraced) {
  Sandbox box;
  box.setUp();
  box.put("NOTE.TXT", "Hello\r\n\x1A");
  InProcessOptions run = box.inProcess({"note.txt"});
  run.env.emplace_back("VRIX_TRACE", box.path("trace.log"));
  int writes = 0;
  run.hook = [&writes](Call call) {
    return call == Call::write && ++writes == 1 ? Fault{EIO} : Fault{};
  };
  const RunResult result = runInProcess(run);
  EXPECT_EQ(result.status, 255);
  EXPECT_TRUE(isReports(result.output, {"Device I/O error"})) << result.output;
  EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n\x1A");
  const std::string trace = box.get("trace.log");
  const std::size_t line = trace.find("append: the block was taken back; ");
  ASSERT_NE(line, std::string::npos) << trace;
  EXPECT_NE(trace.find("NOTE.TXT\" is as it was, 8 bytes\n", line), std::string::npos) << trace;
}

// The block's write fails and so does every cut of the file's length: the
// first report is the write's, the second the take-back's, tried again at
// the end of the run; whatever the host took stays, and is reported.
TEST(FatalOutput, ATakeBackThatFailsAddsASecondReport) {
  struct Failing {
    const char* what;
    Fault fault;
    const char* first;
    std::string target;
  };
  const std::vector<Failing> cases{
      {"no room", Fault{ENOSPC, -1}, "Disk full", "Hello\r\n"},
      {"room for one byte", Fault{0, 1}, "Disk full", "Hello\r\n "},
      {"refused", Fault{EACCES, -1}, "Path/File access error", "Hello\r\n"},
      {"device failure", Fault{EIO, -1}, "Device I/O error", "Hello\r\n"},
  };
  for (const Failing& failing : cases) {
    SCOPED_TRACE(failing.what);
    Sandbox box;
    box.setUp();
    box.put("NOTE.TXT", "Hello\r\n");
    InProcessOptions run = box.inProcess({"note.txt"});
    run.hook = [fault = failing.fault](Call call) {
      if (call == Call::write) return fault;
      return call == Call::truncate ? Fault{EIO} : Fault{};
    };
    const RunResult result = runInProcess(run);
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(isReports(result.output, {failing.first, "Device I/O error"})) << result.output;
    EXPECT_EQ(box.get("NOTE.TXT"), failing.target);
  }
}

}  // namespace
}  // namespace vrix::support
