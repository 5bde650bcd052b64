// Whole runs deciding, from the target file's last lines, whether the job is
// already done: the target's bytes and the outside programs' log tell
// whether the companion ran and the lines were added.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace vrix::support {
namespace {

const std::string kPreOnly = "pre:./NOTE.TXT\n";
const std::string kPreAndCompanion = "pre:./NOTE.TXT\nkob:./NOTE.TXT\n";

// What a run adds behind `target` with the sandbox's two-line appendix:
// its lines end as the target's last line does, with a line feed alone or
// with CR LF.
std::string added(const std::string& marker, const std::string& target = "\r\n") {
  const std::size_t lastFeed = target.rfind('\n');
  const bool feedAlone =
      lastFeed != std::string::npos && (lastFeed == 0 || target[lastFeed - 1] != '\r');
  const std::string end = feedAlone ? "\n" : "\r\n";
  std::string bytes = " " + end + "Regards," + end + "Someone" + end;
  if (marker.find_first_not_of(' ') != std::string::npos) bytes += marker + end;
  return bytes;
}

struct Drive {
  Sandbox box;
  explicit Drive(const std::string& marker, const std::optional<std::string>& target) {
    Settings settings;
    settings.markerLine = marker;
    box.setUp(settings);
    if (target) box.put("NOTE.TXT", *target);
  }
  RunResult run() const { return runProgram(box.options({"note.txt"})); }
};

struct ScanCase {
  const char* what;
  std::optional<std::string> target;  // nullopt: no target file yet
  std::string marker;
  bool found;
};

// The scan looks only behind line feeds from six bytes before the end back
// over at most four of them; a found marker ends the run before the
// companion, anything else runs the whole appending pass.
TEST(MarkerScanRun, DecidesWhetherTheCompanionRunsAndLinesAreAdded) {
  const std::vector<ScanCase> cases = {
      {"empty file", std::string(), "AB", false},
      {"one byte", std::string("\n"), "AB", false},
      {"two bytes", std::string("\nA"), "AB", false},
      {"three bytes", std::string("\nAB"), "AB", false},
      {"four bytes", std::string("\nABx"), "AB", false},
      {"five bytes, marker behind the only line feed", std::string("\nABxy"), "AB", false},
      {"six bytes, that line feed is examined", std::string("\nABxyz"), "AB", true},
      {"nine bytes x CR LF MARK CR LF", std::string("x\r\nMARK\r\n"), "MARK", true},
      {"one-byte marker as the last line", std::string("abc\r\nZ\r\n"), "Z", false},
      {"two-byte marker as the last line", std::string("abc\r\nZZ\r\n"), "ZZ", false},
      {"three-byte marker as the last line", std::string("abc\r\nZZZ\r\n"), "ZZZ", true},
      {"short marker also on an examined line", std::string("abc\r\nZZ\r\nq\r\nZZ\r\n"), "ZZ",
       true},
      {"marker on the fifth line from the end",
       std::string("top\r\nMARK\r\nline1\r\nline2\r\nline3\r\nline4\r\n"), "MARK", false},
      {"marker on the fourth line from the end",
       std::string("top\r\nMARK\r\nline2\r\nline3\r\nline4\r\n"), "MARK", true},
      {"marker on the first line of a four-line file",
       std::string("MARK\r\nline2\r\nline3\r\nline4\r\n"), "MARK", false},
      {"line that begins with the marker and goes on", std::string("x\r\nMARKER and more\r\n"),
       "MARK", true},
      {"marker in another case", std::string("x\r\nmark\r\nend\r\n"), "MARK", false},
      {"marker after a leading blank", std::string("x\r\n MARK\r\nend\r\n"), "MARK", false},
      {"empty marker", std::string("x\r\n\r\nabc\r\n"), "", false},
      {"blank marker behind a line feed", std::string("x\r\n   \r\nabc\r\n"), "   ", false},
      {"blank marker", std::string("x\r\n \r\nabc\r\n"), " ", false},
      {"marker running to the very end", std::string("abc\r\nMARK\r\n"), "MARK\r\n", true},
      // Past the end the window holds NULs, never what it held before.
      {"marker longer than the rest of the file", std::string("abc\r\nMARK\r\n"), "MARK\r\n ",
       false},
      {"carriage returns alone end the lines", std::string("x\rMARK\rmore text\r"), "MARK", false},
      {"end-of-file mark is an ordinary byte", std::string("x\r\nMARK\r\n\x1A\r\nend\r\n"), "MARK",
       true},
      {"missing target", std::nullopt, "MARK", false},
      // Lines ending in line feeds alone: the scan starts a byte later, so
      // each marker line is found as the same line ending in CR LF is.
      {"two-byte marker as the last line, line feeds alone", std::string("abc\nZZ\n"), "ZZ", false},
      {"three-byte marker as the last line, line feeds alone", std::string("abc\nZZZ\n"), "ZZZ",
       true},
      {"marker on the fourth line from the end, line feeds alone",
       std::string("top\nMARK\nline2\nline3\nline4\n"), "MARK", true},
      {"marker on the fifth line from the end, line feeds alone",
       std::string("top\nMARK\nline1\nline2\nline3\nline4\n"), "MARK", false},
      {"a last line feed behind a carriage return starts as CR LF does", std::string("abc\nZZ\r\n"),
       "ZZ", false},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.what);
    Drive drive(c.marker, c.target);
    const RunResult result = drive.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    const std::string before = c.target.value_or("");
    if (c.found) {
      EXPECT_EQ(drive.box.get("NOTE.TXT"), before);
      EXPECT_EQ(drive.box.log(), kPreOnly);
    } else {
      EXPECT_EQ(drive.box.get("NOTE.TXT"), before + added(c.marker, before));
      EXPECT_EQ(drive.box.log(), kPreAndCompanion);
    }
  }
}

// The marker line the pass adds is one the next scan sees, so the job is
// done once.
TEST(MarkerScanRun, SecondRunAddsNothing) {
  const std::vector<std::optional<std::string>> targets = {
      std::nullopt, std::string(), std::string("Hello\r\n"), std::string("x\rMARK\rmore\r"),
      std::string("Hello\r\n\x1A")};
  for (const std::optional<std::string>& target : targets) {
    SCOPED_TRACE(target.value_or("(missing)"));
    Drive drive("MARK", target);
    ASSERT_EQ(drive.run().status, 0);
    const std::string once = drive.box.get("NOTE.TXT");
    EXPECT_NE(once, target.value_or(""));
    const RunResult second = drive.run();
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(drive.box.get("NOTE.TXT"), once);
    EXPECT_EQ(drive.box.log(), kPreAndCompanion + kPreOnly);
  }
}

// A blank marker is never found and never written, and a marker of one or
// two bytes written as the last line lies in the unexamined tail: each run
// does the whole job again.
TEST(MarkerScanRun, UnseeableMarkersAppendOnEveryRun) {
  for (const std::string marker : {"", "   ", "AB"}) {
    SCOPED_TRACE("marker '" + marker + "'");
    Drive drive(marker, std::string("Hello\r\n"));
    ASSERT_EQ(drive.run().status, 0);
    ASSERT_EQ(drive.run().status, 0);
    EXPECT_EQ(drive.box.get("NOTE.TXT"), "Hello\r\n" + added(marker) + added(marker));
    EXPECT_EQ(drive.box.log(), kPreAndCompanion + kPreAndCompanion);
  }
}

// A block the program writes is found by the next run for every marker
// length at which it is found in a CR LF file, in a file whose lines end
// in line feeds alone too: two runs, one block (two for the markers of one
// and two bytes, whose line feed stands in the unexamined tail either way).
TEST(MarkerScanRun, MarkersOfEveryLengthAreFoundAlikeWhateverTheLineEnds) {
  for (const std::string end : {"\r\n", "\n"}) {
    for (std::size_t length = 1; length <= 6; ++length) {
      const std::string marker(length, 'Z');
      SCOPED_TRACE((end == "\n" ? "LF, marker of " : "CR LF, marker of ") + std::to_string(length));
      const std::string hello = "Hello" + end;
      Drive drive(marker, hello);
      ASSERT_EQ(drive.run().status, 0);
      ASSERT_EQ(drive.run().status, 0);
      const int blocks = length <= 2 ? 2 : 1;
      std::string expected = hello;
      for (int block = 0; block < blocks; ++block) expected += added(marker, hello);
      EXPECT_EQ(drive.box.get("NOTE.TXT"), expected);
    }
  }
}

}  // namespace
}  // namespace vrix::support
