// Whole runs that add the closing lines: what reaches the target file from
// the appendix, where the new lines start, and in which order the outside
// programs see the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace vrix::support {
namespace {

const std::string kMarker = "-- MARK --";
const std::string kBlankLine = " \r\n";

struct Drive {
  Sandbox box;
  explicit Drive(const std::string& marker = kMarker) {
    Settings settings;
    settings.markerLine = marker;
    box.setUp(settings);
  }
  RunResult run() const { return runProgram(box.options({"note.txt"})); }
};

// `bytes` written into `file` from `offset` on, the file growing as far as
// they reach and keeping whatever lies beyond them.
std::string writtenOver(std::string file, std::size_t offset, const std::string& bytes) {
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size());
  file.replace(offset, bytes.size(), bytes);
  return file;
}

struct AppendixCase {
  const char* what;
  std::string appendix;
  std::string added;  // behind the target's "Hello\r\n"
};

TEST(AppendPassRun, CopiesAppendixLinesLongerThanOneByte) {
  const std::string mark = kMarker + "\r\n";
  const std::vector<AppendixCase> cases = {
      {"empty and one-byte lines skipped", "first\r\n\r\nx\r\nab\r\n",
       kBlankLine + "first\r\nab\r\n" + mark},
      {"only empty and one-byte lines", "\r\nx\r\n\r\ny\r\n", kBlankLine},
      {"only a one-byte last line without a line end", "z", kBlankLine},
      {"line-feed-only lines are one line with its line feeds", "one\ntwo\nthree\n",
       kBlankLine + "one\ntwo\nthree\n\r\n" + mark},
      {"line feeds stay up to the first carriage return", "one\ntwo\r\nthree\r\n",
       kBlankLine + "one\ntwo\r\nthree\r\n" + mark},
      {"lone carriage returns become full line ends", "alpha\rbeta\r",
       kBlankLine + "alpha\r\nbeta\r\n" + mark},
      {"last line without a line end", "alpha\r\nomega", kBlankLine + "alpha\r\nomega\r\n" + mark},
      {"nothing after the first end-of-file mark",
       "alpha\r\n\x1A"
       "beta\r\n\x1A",
       kBlankLine + "alpha\r\n" + mark},
      {"an end-of-file mark inside a line ends it",
       "al\x1A"
       "pha\r\nbeta\r\n",
       kBlankLine + "al\r\n" + mark},
      {"a single byte before the end-of-file mark",
       "z\x1A"
       "longer line\r\n",
       kBlankLine},
  };
  for (const AppendixCase& c : cases) {
    SCOPED_TRACE(c.what);
    Drive drive;
    drive.box.put("HOME/SIG.TXT", c.appendix);
    drive.box.put("NOTE.TXT", "Hello\r\n");
    const RunResult result = drive.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(drive.box.get("NOTE.TXT"), "Hello\r\n" + c.added);
  }
}

TEST(AppendPassRun, MarkerLineOnlyWhenNotBlankAndWrittenAsRead) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"   ", ""}, {"MARK  ", "MARK  \r\n"}, {" MARK", " MARK\r\n"}};
  for (const auto& [marker, markerLine] : cases) {
    SCOPED_TRACE("marker '" + marker + "'");
    Drive drive(marker);
    drive.box.put("NOTE.TXT", "Hello\r\n");
    ASSERT_EQ(drive.run().status, 0);
    EXPECT_EQ(drive.box.get("NOTE.TXT"), "Hello\r\n \r\nRegards,\r\nSomeone\r\n" + markerLine);
  }
}

// Writing starts over the first end-of-file mark among the last 128 bytes
// and never shortens the file; a mark farther back is left alone.
TEST(AppendPassRun, StartsOverAnEndOfFileMarkNearTheEnd) {
  const std::string added = " \r\nRegards,\r\nSomeone\r\n" + kMarker + "\r\n";
  const std::string body = "Hello\r\n";
  const std::string tail126(126, 't');
  const std::string tail127(127, 't');
  struct TargetCase {
    const char* what;
    std::string target;
    std::string after;
  };
  const std::vector<TargetCase> cases = {
      {"ends in the mark", body + "\x1A", body + added},
      {"mark followed by more than the new bytes cover", body + "\x1A" + std::string(100, 'z'),
       writtenOver(body + "\x1A" + std::string(100, 'z'), body.size(), added)},
      {"mark 128 bytes from the end", body + "\x1A" + tail127,
       writtenOver(body + "\x1A" + tail127, body.size(), added)},
      {"mark 129 bytes from the end", body + "\x1A" + tail127 + "t",
       body + "\x1A" + tail127 + "t" + added},
      {"mark 200 bytes from the end", body + "\x1A" + std::string(197, 'y') + "\r\n",
       body + "\x1A" + std::string(197, 'y') + "\r\n" + added},
      {"two marks near the end, the first decides", body + "\x1A" + tail126 + "\x1A",
       writtenOver(body + "\x1A" + tail126 + "\x1A", body.size(), added)},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.what);
    Drive drive;
    drive.box.put("NOTE.TXT", c.target);
    ASSERT_EQ(drive.run().status, 0);
    EXPECT_EQ(drive.box.get("NOTE.TXT"), c.after);
  }
}

// The companion works on the target before the pass opens it, so its
// lines stand in front of the new ones, also over an end-of-file mark.
TEST(AppendPassRun, CompanionOutputStandsInFront) {
  const std::string added = " \r\nRegards,\r\nSomeone\r\n" + kMarker + "\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hello\r\n", "Hello\r\nKOB\r\n" + added},
      {"Hello\r\n\x1A", "Hello\r\n" + added},
  };
  for (const auto& [target, after] : cases) {
    SCOPED_TRACE(target);
    Drive drive;
    drive.box.putCompanion("printf 'KOB\\r\\n' >> \"$1\"\n");
    drive.box.put("NOTE.TXT", target);
    ASSERT_EQ(drive.run().status, 0);
    EXPECT_EQ(drive.box.get("NOTE.TXT"), after);
  }
}

// The block's lines end as the target's last line end does, found before
// where the block starts: a line feed alone gives line feeds alone; CR LF,
// no line feed at all, or none within 32,768 bytes of where the block
// starts give CR LF. The marker scan finds such a block: a second run adds
// nothing.
TEST(AppendPassRun, TheBlocksLinesEndAsTheTargetsLastLineDoes) {
  const std::string lf = " \nRegards,\nSomeone\n" + kMarker + "\n";
  const std::string crLf = " \r\nRegards,\r\nSomeone\r\n" + kMarker + "\r\n";
  struct LineEndCase {
    const char* what;
    std::string target;
    std::size_t at;  // where the block starts
    std::string added;
  };
  const std::string longLast(1000, 'w');
  const std::vector<LineEndCase> cases = {
      {"line feeds alone", "one\ntwo\n", 8, lf},
      {"CR LF", "one\r\ntwo\r\n", 10, crLf},
      {"the last line end decides", "one\r\ntwo\n", 9, lf},
      {"the last line end decides, CR LF", "one\ntwo\r\n", 9, crLf},
      {"a last line without its line end", "one\ntwo", 7, lf},
      {"a line feed as the first byte", "\nabc", 4, lf},
      {"no line feed at all", "one two", 7, crLf},
      {"carriage returns alone", "one\rtwo\r", 8, crLf},
      {"an empty file", "", 0, crLf},
      {"a line feed, then the end-of-file mark", "one\n\x1A", 4, lf},
      {"CR LF, then the end-of-file mark", "one\r\n\x1A", 5, crLf},
      {"only what lies before the mark counts", "one\r\n\x1Atwo\n", 5, crLf},
      {"a long last line without its line end", "one\n" + longLast, 1004, lf},
      {"the line feed 32,768 bytes before the block", "x\n" + std::string(32767, 'w'), 32769, lf},
      {"the line feed farther back", "x\n" + std::string(32768, 'w'), 32770, crLf},
  };
  for (const LineEndCase& c : cases) {
    SCOPED_TRACE(c.what);
    Drive drive;
    drive.box.put("NOTE.TXT", c.target);
    ASSERT_EQ(drive.run().status, 0);
    std::string expected = c.target;
    expected.resize(std::max(expected.size(), c.at + c.added.size()));
    expected.replace(c.at, c.added.size(), c.added);
    EXPECT_TRUE(drive.box.get("NOTE.TXT") == expected)
        << ::testing::PrintToString(drive.box.get("NOTE.TXT").substr(c.at));
    ASSERT_EQ(drive.run().status, 0);
    EXPECT_TRUE(drive.box.get("NOTE.TXT") == expected) << "a second run added more";
  }
}

// The appendix lines as a line read takes them, written the simple way:
// bytes up to a carriage return (and a line feed right behind it), the NUL
// bytes dropped, line feeds (and one carriage return behind them) kept,
// nothing from the first end-of-file mark on.
std::vector<std::string> linesOf(const std::string& appendix) {
  std::vector<std::string> lines;
  std::string line;
  bool any = false;
  for (std::size_t i = 0; i < appendix.size() && appendix[i] != '\x1A'; ++i) {
    const char byte = appendix[i];
    any = true;
    if (byte == '\r') {
      lines.push_back(line);
      line.clear();
      any = false;
      if (i + 1 < appendix.size() && appendix[i + 1] == '\n') ++i;
    } else if (byte == '\n') {
      line += byte;
      while (i + 1 < appendix.size() && appendix[i + 1] == '\n') line += appendix[++i];
      if (i + 1 < appendix.size() && appendix[i + 1] == '\r') line += appendix[++i];
    } else if (byte != '\0') {
      line += byte;
    }
  }
  if (any) lines.push_back(line);
  return lines;
}

// Megabytes of appendix built from pieces that meet every line rule,
// drawn from a fixed seed, copied byte for byte in blocks and in pieces.
TEST(AppendPassRun, ALargeAppendixIsCopiedByteForByte) {
  const std::vector<std::string> pieces = {
      "a line of ordinary text",
      "",
      "x",
      "\n",
      "lf\nlf",
      "\n\r",
      std::string("nul\0byte", 8),
      "\r",
      "\r\n",
      std::string(3000, 'L'),
      "tab\tand 0xFF \xFF",
      "  ",
      "\n\n\nthree",
  };
  std::mt19937 draw(19);
  struct SizeCase {
    std::size_t size;
    std::string target;
    std::string end;  // the block's line end
  };
  const std::vector<SizeCase> cases = {
      {200000, "Hello\r\n", "\r\n"},
      {std::size_t{3} << 20, "Hello\r\n", "\r\n"},
      {std::size_t{3} << 20, "Hello\n", "\n"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.end == "\n" ? ", line feeds" : ", CR LF"));
    std::string appendix;
    while (appendix.size() < c.size) {
      appendix += pieces[draw() % pieces.size()];
      appendix += draw() % 3 == 0 ? "\r" : "\r\n";
    }
    appendix += "tail without a line end\x1A never read\r\n";
    Drive drive;
    drive.box.put("HOME/SIG.TXT", appendix);
    drive.box.put("NOTE.TXT", c.target);
    std::string expected = c.target + " " + c.end;
    for (const std::string& line : linesOf(appendix)) {
      if (line.size() > 1) expected += line + c.end;
    }
    expected += kMarker + c.end;
    const RunResult result = drive.run();
    EXPECT_EQ(result.status, 0) << result.output;
    const std::string after = drive.box.get("NOTE.TXT");
    EXPECT_EQ(after.size(), expected.size());
    EXPECT_TRUE(after == expected)
        << "first difference at "
        << std::mismatch(after.begin(), after.end(), expected.begin(), expected.end()).first -
               after.begin();
  }
}

// A line too long for a text value, megabytes into the appendix: error 5,
// and the pieces of the block already in the target are taken back.
TEST(AppendPassRun, ALineTooLongTakesBackWhatWentBefore) {
  std::string appendix;
  while (appendix.size() < (std::size_t{2} << 20))
    appendix += "an ordinary line of the appendix\r\n";
  appendix += std::string(40000, 'W') + "\r\n";
  Drive drive;
  drive.box.put("HOME/SIG.TXT", appendix);
  drive.box.put("NOTE.TXT", "Hello\r\n\x1A");
  const RunResult result = drive.run();
  EXPECT_EQ(result.status, 255);
  EXPECT_TRUE(isReports(result.output, {"Illegal function call"})) << result.output;
  EXPECT_TRUE(drive.box.get("NOTE.TXT") == "Hello\r\n\x1A")
      << drive.box.get("NOTE.TXT").size() << " bytes";
}

// A script for the pre-command and the companion that logs the target's
// size as it finds it and how many files inside the drive the program
// holds open meanwhile, and whether it holds the target open itself.
std::string watcher(const Sandbox& box, const std::string& tag) {
  return "pid=$PPID\n"
         "while [ \"$pid\" -gt 1 ] && [ \"$(cat /proc/$pid/comm)\" != vrix ]; do\n"
         "  pid=$(sed 's/.*) //' /proc/$pid/stat | cut -d' ' -f2)\n"
         "done\n"
         "open=$(ls -l /proc/$pid/fd | grep -c '" +
         box.drive.path +
         "/')\n"
         "mine=$(ls -l /proc/$$/fd | grep -c '" +
         box.drive.path +
         "/NOTE')\n"
         "if [ -e \"$1\" ]; then size=$(wc -c < \"$1\"); else size=none; fi\n"
         "echo \"" +
         tag + ":$* size=$size open=$open mine=$mine\" >> " + box.path("log.txt") + "\n";
}

TEST(AppendPassRun, OutsideProgramsRunInOrderWithNoFileOpen) {
  const std::string added = " \r\nRegards,\r\nSomeone\r\n" + kMarker + "\r\n";
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      // The scan creates a missing target before the companion runs. While
      // the companion runs the program holds nothing on the target: its
      // lock is a file of its own, outside the drive.
      {std::nullopt,
       "pre:./NOTE.TXT size=none open=0 mine=0\nkob:./NOTE.TXT size=0 open=0 mine=0\n"},
      {std::string("Hello\r\n"),
       "pre:./NOTE.TXT size=7 open=0 mine=0\nkob:./NOTE.TXT size=7 open=0 mine=0\n"},
  };
  for (const auto& [target, log] : cases) {
    SCOPED_TRACE(target.value_or("(missing)"));
    Drive drive;
    drive.box.put("HOME/PRE.SH", watcher(drive.box, "pre"));
    drive.box.putCompanion(watcher(drive.box, "kob"));
    if (target) drive.box.put("NOTE.TXT", *target);
    ASSERT_EQ(drive.run().status, 0);
    EXPECT_EQ(drive.box.log(), log);
    EXPECT_EQ(drive.box.get("NOTE.TXT"), target.value_or("") + added);
  }
}

}  // namespace
}  // namespace vrix::support
