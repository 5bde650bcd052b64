// Runs that meet on one target: the block is added once however many runs
// start together, whatever the companion or the pre-command does to the
// target's file; a run that finds the target locked waits and then finds
// the marker, or ends with 70 when the wait cannot end well; and the lock
// never meets the locks other programs take.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/fault_seam.h"
#include "support/lock_holder.h"
#include "support/sandbox.h"

namespace vrix::support {
namespace {

using host::Call;
using host::Fault;

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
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
  LockHolder holder(box);
  ASSERT_TRUE(holder.started());
  // Under another spelling of the same name: the lock goes by the file
  // the name reaches.
  RunOptions other = holder.traced("trace.txt");
  other.args = {"NOTE.TXT"};
  RunResult second;
  std::thread two([&] { second = runProgram(other); });
  // The second run says it waits before it is let go.
  const bool waiting = holder.says("trace.txt", kWaiting);
  EXPECT_EQ(holder.letGo().status, 0);
  two.join();
  EXPECT_TRUE(waiting);
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);
  EXPECT_NE(box.get("trace.txt").find("marker found"), std::string::npos);
  // The second run ran its pre-command only.
  EXPECT_EQ(box.log(), "pre:./note.txt\npre:./note.txt\nkob\n");
}

// Many runs wait while the first holds the lock, each after its own
// pre-command, and the target's file is replaced under them: by the first
// run's companion, which saves a copy and renames it over the target as
// editors do, or by each pre-command, renaming over it (sed -i) or deleting
// and writing it anew. The lock goes by the target's name, so every run
// but the first finds the marker.
TEST(ConcurrentRuns, ManyRunsOnATargetReplacedUnderThemAddTheBlockOnce) {
  struct Case {
    const char* what;
    std::string preCommand;  // before the logging line
    std::string companion;   // after the wait
  };
  const std::vector<Case> cases = {
      {"a companion renaming a copy over the target", "",
       "cp \"$1\" \"$1.new\" && mv \"$1.new\" \"$1\"\n"},
      {"a pre-command renaming over it", "sed -i -e '' \"$1\"\n", ""},
      {"a pre-command deleting and recreating it",
       "cp \"$1\" \"$1.$$\" && rm \"$1\" && cat \"$1.$$\" > \"$1\" && rm \"$1.$$\"\n", ""},
  };
  for (const Case& c : cases) {
    for (const int runs : {16, 64}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(runs) + " runs");
      Sandbox box;
      box.setUp();
      box.put("note.txt", "Hello\r\n");
      box.put("HOME/PRE.SH", c.preCommand + "echo pre >> \"" + box.path("log.txt") + "\"\n");
      LockHolder holder(box, c.companion);
      ASSERT_TRUE(holder.started());
      // One after another, so that no two pre-commands meet; each run
      // waits before the next starts.
      std::vector<RunResult> results(static_cast<std::size_t>(runs - 1));
      std::vector<std::thread> waiting;
      bool allWaited = true;
      for (std::size_t i = 0; i < results.size(); ++i) {
        const std::string trace = "trace" + std::to_string(i) + ".txt";
        waiting.emplace_back([&, i, trace] { results[i] = runProgram(holder.traced(trace)); });
        allWaited = allWaited && holder.says(trace, kWaiting);
      }
      const RunResult first = holder.letGo();
      for (std::thread& run : waiting) run.join();
      EXPECT_TRUE(allWaited);
      EXPECT_EQ(first.status, 0) << first.output;
      for (const RunResult& result : results) EXPECT_EQ(result.status, 0) << result.output;
      EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);
      std::string log;
      for (int i = 0; i < runs; ++i) log += "pre\n";
      EXPECT_EQ(box.log(), log + "kob\n");
    }
  }
}

// Pre-commands that rename a new file over the target, as editors do, run
// outside the lock, at the same time as other runs append: twenty runs at
// once, thirty times, with the target named one way or several, still add
// one block, because the appending pass asks again of the very file it
// writes.
TEST(ConcurrentRuns, RenamingEditorsAtOnceAddTheBlockOnce) {
  struct Case {
    const char* what;
    std::string preCommand;
    std::vector<std::string> names;
  };
  // The copy is made with cat: cp gives up, and so fails the edit and ends
  // its run with 255, when another run renames a file over the one it reads.
  const std::string copyRenamed = "cat \"$1\" > \"$1.$$\" && mv \"$1.$$\" \"$1\"\n";
  const std::vector<Case> cases = {
      {"sed -i", "sed -i s/x/x/ \"$1\"\n", {"note.txt"}},
      {"a copy renamed over it", copyRenamed, {"note.txt"}},
      {"a copy renamed over it, the target named three ways",
       copyRenamed,
       {"note.txt", "NOTE.TXT", "Note.Txt"}},
  };
  constexpr int kTrials = 30;
  constexpr std::size_t kRuns = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int bad = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      Sandbox box;
      box.setUp();
      box.put("note.txt", "Hello\r\n");
      box.put("HOME/PRE.SH", c.preCommand);
      std::vector<RunResult> results(kRuns);
      std::vector<std::thread> runs;
      for (std::size_t i = 0; i < kRuns; ++i) {
        runs.emplace_back(
            [&, i] { results[i] = runProgram(box.options({c.names[i % c.names.size()]})); });
      }
      for (std::thread& run : runs) run.join();
      for (const RunResult& result : results) EXPECT_EQ(result.status, 0) << result.output;
      if (box.get("note.txt") != "Hello\r\n" + kBlock) ++bad;
    }
    EXPECT_EQ(bad, 0);
  }
}

// The first run's companion waits; meanwhile another program renames a
// signed copy over the target, or the companion signs the file itself:
// the run appends nothing to a file that has its block.
TEST(ConcurrentRuns, AFileThatGotItsBlockMeanwhileGetsNoOther) {
  Sandbox box;
  box.setUp();
  box.put("note.txt", "Hello\r\n");
  {
    LockHolder holder(box);
    ASSERT_TRUE(holder.started());
    box.put("note.new", "Hello\r\n" + kBlock);
    std::filesystem::rename(box.path("note.new"), box.path("note.txt"));
    EXPECT_EQ(holder.letGo().status, 0);
  }
  EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);

  box.put("note.txt", "Hello\r\n");
  box.put("HOME/sig", kBlock);
  box.putCompanion("cat \"" + box.path("HOME/sig") + "\" >> \"$1\"\n");
  RunOptions options = box.options({"note.txt"});
  options.env.push_back("VRIX_TRACE=" + box.path("trace.txt"));
  EXPECT_EQ(runProgram(options).status, 0);
  EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);
  EXPECT_NE(box.get("trace.txt")
                .find("append: the marker stands near the end of the file now: nothing appended\n"),
            std::string::npos);
}

// A run that has seen the lock held never goes on without it: when its
// wait fails, or the longest wait passes (the seam stands for the host's
// answer, and for the clock), it ends with 70 and says why, and the holder
// adds the block alone.
TEST(ConcurrentRuns, AWaitThatCannotEndWellEndsTheRunWith70) {
  struct Case {
    int error;
    std::string says;
  };
  const std::vector<Case> cases = {
      {ENOLCK,
       "lock: waiting for it failed (host error " + std::to_string(ENOLCK) + "): the run ends\n"},
      {EIO, "lock: waiting for it failed (host error " + std::to_string(EIO) + "): the run ends\n"},
      {ETIMEDOUT, "lock: another run held the target for 300 s: the run ends\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Sandbox box;
    box.setUp();
    box.put("note.txt", "Hello\r\n");
    LockHolder holder(box);
    ASSERT_TRUE(holder.started());
    InProcessOptions second = box.inProcess({"note.txt"});
    second.env.emplace_back("VRIX_TRACE", box.path("trace.txt"));
    // The lock's steps as the host answers them; every pause of the wait
    // meets the error.
    second.hook = [error = c.error](Call call) {
      return call == Call::lockWait ? Fault{error} : Fault{};
    };
    const RunResult result = runInProcess(second);
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(isReports(result.output, {"Permission denied"})) << result.output;
    const std::string trace = box.get("trace.txt");
    EXPECT_NE(trace.find(std::string(kWaiting) + "\n" + c.says), std::string::npos) << trace;
    EXPECT_EQ(holder.letGo().status, 0);
    EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);
  }
}

// Each host call of the lock's steps failing in turn (its target's
// directory, the user database, the home, the lock file's open and
// status, the lock itself): the run ends at once with that failure's
// error, says which step failed and why, and runs no companion. Past the
// last call, the run is the clean one.
TEST(ConcurrentRuns, ALockStepThatFailsEndsTheRunWithItsErrorAtOnce) {
  struct Case {
    int error;
    std::string report;
  };
  const std::vector<Case> cases = {{EIO, "Device I/O error"}, {ENOLCK, "Permission denied"}};
  for (const Case& c : cases) {
    int failing = 1;
    std::string failures;
    for (;; ++failing) {
      SCOPED_TRACE("host call " + std::to_string(failing) + " failing with " +
                   std::to_string(c.error));
      ASSERT_LT(failing, 40);
      Sandbox box;
      box.setUp();
      box.put("note.txt", "Hello\r\n");
      InProcessOptions run = box.inProcess({"note.txt"});
      run.env.emplace_back("VRIX_TRACE", box.path("trace.txt"));
      run.hook = [error = c.error, failing, asked = 0](Call call) mutable {
        return call == Call::lock && ++asked == failing ? Fault{error} : Fault{};
      };
      const RunResult result = runInProcess(run);
      if (result.status == 0) {
        EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);
        break;
      }
      EXPECT_EQ(result.status, 255);
      EXPECT_TRUE(isReports(result.output, {c.report})) << result.output;
      EXPECT_EQ(box.get("note.txt"), "Hello\r\n");
      EXPECT_EQ(box.log(), "pre:./note.txt\n");
      const std::string trace = box.get("trace.txt");
      const std::string says = " (host error " + std::to_string(c.error) + "): the run ends\n";
      const std::size_t at = trace.find(says);
      ASSERT_NE(at, std::string::npos) << trace;
      failures += trace.substr(trace.rfind("\nlock: ", at) + 1, at - trace.rfind("\nlock: ", at));
    }
    // Every step was met, the lock file's open and its status among them.
    for (const std::string step :
         {"lock: the target's directory ", "lock: reading /etc/passwd", "lock: the home ",
          "lock: the lock file ", "lock: taking it in "}) {
      EXPECT_NE(failures.find(step), std::string::npos) << step << " in " << failures;
    }
    EXPECT_GE(countOf(failures, "lock: the lock file "), 2U) << failures;
  }
}

// The lock costs no descriptor that the run needs: under the smallest
// limit at which the run's own files fit (the standard three, the target
// and the appendix), a run succeeds alone and behind another run alike.
TEST(ConcurrentRuns, TheLockNeedsNoDescriptorOfItsOwn) {
  Sandbox box;
  // A pre-command that needs no descriptor: the logging one fails under
  // the limit, and a failing pre-command ends the run.
  Settings settings;
  settings.preCommand = ":";
  box.setUp(settings);
  box.put("note.txt", "Hello\r\n");
  RunOptions limited = box.options({"-c", "ulimit -n 5 && exec \"$0\" note.txt", vrixBinary()});
  limited.program = "/bin/sh";
  const RunResult alone = runProgram(limited);
  EXPECT_EQ(alone.status, 0) << alone.output;
  EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);

  box.put("note.txt", "Hello\r\n");
  LockHolder holder(box);
  ASSERT_TRUE(holder.started());
  limited.env.push_back("VRIX_TRACE=" + box.path("trace.txt"));
  RunResult behind;
  std::thread second([&] { behind = runProgram(limited); });
  const bool waited = holder.says("trace.txt", kWaiting);
  EXPECT_EQ(holder.letGo().status, 0);
  second.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(behind.status, 0) << behind.output;
  EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);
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

}  // namespace
}  // namespace vrix::support
