// Whole runs that add the closing lines: what reaches the target file from
// the appendix, where the new lines start, and in which order the outside
// programs see the target.
#include <gtest/gtest.h>

#include <optional>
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
