// A fatal error while lines still wait to be written to the target file:
// the report comes first, then the end of the run closes the target and
// its waiting bytes reach the file, or a second report tells why not.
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

TEST(FatalOutput, TheWaitingLineReachesTheFileAfterTheReport) {
  const Sandbox box;
  emptyAppendix(box);
  InProcessOptions run = box.inProcess({"note.txt"});
  run.hook = markWrites(Fault{});
  const RunResult result = runInProcess(run);
  EXPECT_EQ(result.status, 255);
  const Split split = splitAtWrite(result.output);
  ASSERT_TRUE(split.oneMark) << result.output;
  EXPECT_TRUE(isReports(split.before, {"Input past end of file"})) << result.output;
  EXPECT_EQ(split.after, "");
  EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n \r\n");
  EXPECT_EQ(box.log(), "pre:./NOTE.TXT\nkob:./NOTE.TXT\n");
}

TEST(FatalOutput, AFailingCloseAddsASecondReport) {
  struct Failing {
    const char* what;
    Fault fault;
    const char* second;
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
    const Sandbox box;
    emptyAppendix(box);
    InProcessOptions run = box.inProcess({"note.txt"});
    run.hook = markWrites(failing.fault);
    const RunResult result = runInProcess(run);
    EXPECT_EQ(result.status, 255);
    const Split split = splitAtWrite(result.output);
    ASSERT_TRUE(split.oneMark) << result.output;
    EXPECT_TRUE(isReports(split.before, {"Input past end of file"})) << result.output;
    EXPECT_TRUE(isReports(split.after, {failing.second})) << result.output;
    EXPECT_EQ(box.get("NOTE.TXT"), failing.target);
  }
}

// A real full disk: the target lies on a small file system of its own,
// mounted for this run alone, with the rest of its room taken.
TEST(FatalOutput, ARealFullDiskKeepsWhatItTook) {
  Sandbox box;
  std::string appendix;
  std::string lines;
  for (int i = 0; i < 40; ++i) {
    const std::string line = std::string(200, static_cast<char>('a' + i % 26));
    appendix += line + "\r\n";
    lines += line + "\r\n";
  }
  box.setUp();
  box.put("HOME/SIG.TXT", appendix);
  box.put("DISK/.keep", "");
  const std::string disk = box.path("DISK");
  std::string script;
  script += "mount -t tmpfs -o size=64k tmpfs '" + disk + "' || exit 77\n";
  script += "printf 'Hello\\r\\n' > '" + disk + "/NOTE.TXT'\n";
  script += "cat /dev/zero > '" + disk + "/FILL' 2>/dev/null\n";  // takes the rest of the room
  script += "'" + vrixBinary() + "' disk/note.txt\n";
  script += "status=$?\n";
  script += "cat '" + disk + "/NOTE.TXT' > '" + box.path("SEEN.TXT") + "'\n";
  script += "exit $status\n";
  RunOptions run = box.options({"-m", "sh", "-c", script});
  run.program = "/usr/bin/unshare";
  if (::access(run.program.c_str(), X_OK) != 0) GTEST_SKIP() << "no unshare";
  const RunResult result = runProgram(run);
  if (result.status == 77) GTEST_SKIP() << "cannot mount a file system here: " << result.errors;
  EXPECT_EQ(result.status, 255) << result.errors;
  // One report: the channel that failed was gone before the run closed
  // what was left.
  EXPECT_TRUE(isReports(result.output, {"Disk full"})) << result.output;
  const std::string whole = "Hello\r\n \r\n" + lines + "-- MARK --\r\n";
  const std::string seen = box.get("SEEN.TXT");
  EXPECT_GT(seen.size(), std::string("Hello\r\n \r\n").size());
  EXPECT_LT(seen.size(), whole.size());
  EXPECT_EQ(whole.compare(0, seen.size(), seen), 0) << seen.size();
}

}  // namespace
}  // namespace vrix::support
