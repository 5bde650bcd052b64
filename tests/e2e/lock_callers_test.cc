// The target lock between a run and the programs around it: a caller's own
// lock on the target stands in nothing's way, a run started by the
// companion on the same target ends at once (with its environment or
// without it), and an entry of VRIX_LOCKED counts only for a run above
// that holds the lock, and is handed on only then.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/lock_holder.h"
#include "support/sandbox.h"

namespace vrix::support {
namespace {

// The start of this process as the host counts it (/proc/self/stat, the
// twenty-second field).
std::string ownStart() {
  std::ifstream file("/proc/self/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return field;
}

// A caller that holds a lock of its own on the target while the run works
// on it: the run succeeds.
TEST(LockCallers, ACallersOwnLockOnTheTargetStandsInNoWay) {
  const std::string perlLock =
      "use Fcntl; open(my $f, '+<', 'note.txt') or exit 2;"
      " fcntl($f, F_SETLKW, pack('s s x4 q q l x4', F_WRLCK, SEEK_SET, 0, 0, 0)) or exit 3;"
      " exit(system(@ARGV) >> 8)";
  const std::vector<std::pair<std::string, std::vector<std::string>>> callers = {
      {"/usr/bin/flock", {"-x", "note.txt"}},
      {"/usr/bin/flock", {"-s", "note.txt"}},
      {"/usr/bin/perl", {"-e", perlLock}},
  };
  for (const auto& [program, before] : callers) {
    SCOPED_TRACE(program + " " + before.front());
    if (::access(program.c_str(), X_OK) != 0) continue;
    Sandbox box;
    box.setUp();
    box.put("note.txt", "Hello\r\n");
    RunOptions options = box.options(before);
    options.program = program;
    options.args.push_back(vrixBinary());
    options.args.push_back("note.txt");
    const RunResult result = runProgram(options);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);
  }
}

// The inner run would wait for the run that waits for it. With the
// environment it is told by its entry; with a cleared one, by the holder
// of the lock, which is a run above it.
TEST(LockCallers, ARunStartedByTheCompanionOnTheSameFileEndsAtOnce) {
  for (const std::string before : {"", "env -i PATH=/usr/bin:/bin VRIX_DRIVES=\"$VRIX_DRIVES\" "}) {
    SCOPED_TRACE(before);
    Sandbox box;
    box.setUp();
    box.put("note.txt", "Hello\r\n");
    box.putCompanion(before + "\"" + vrixBinary() + "\" note.txt > \"" + box.path("inner.txt") +
                     "\"\necho \"inner:$?\" >> \"" + box.path("log.txt") + "\"\n");
    const RunResult result = runProgram(box.options({"note.txt"}));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(isReports(box.get("inner.txt"), {"Permission denied"})) << box.get("inner.txt");
    EXPECT_EQ(box.log(), "pre:./note.txt\npre:./note.txt\ninner:255\n");
    EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);
  }
}

// Entries for the held lock that name no run above holding it: the holder
// itself (a run, but not above the second one), this test process (above
// it, but no holder) under its own start and under another (its id given
// anew), a process that has ended, and text of another form. The second
// run waits as if there were none, then finds the marker.
TEST(LockCallers, EntriesNamingNoRunAboveThatHoldsTheLockCountForNothing) {
  Sandbox box;
  box.setUp();
  box.put("note.txt", "Hello\r\n");
  LockHolder holder(box, "", "echo \"$VRIX_LOCKED\" > \"" + box.path("locked.txt") + "\"\n");
  ASSERT_TRUE(holder.started());
  // The holder's own entry, written before its companion waits.
  std::string held = box.get("locked.txt");
  ASSERT_FALSE(held.empty());
  held.pop_back();  // its line feed
  const std::string key = held.substr(0, held.find(':'));
  const std::string self = std::to_string(::getpid());
  const std::vector<std::string> entries = {
      held,
      key + ":" + self + ":" + ownStart(),
      key + ":" + self + ":" + std::to_string(std::stoull(ownStart()) + 1),
      key + ":2147483000:1",
      key,
      key + ":x:y",
      "0:0",
  };
  std::vector<RunResult> results(entries.size());
  std::vector<std::thread> runs;
  bool allWaited = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string trace = "trace" + std::to_string(i) + ".txt";
    RunOptions options = holder.traced(trace);
    options.env.push_back("VRIX_LOCKED=" + entries[i]);
    runs.emplace_back([&results, options, i] { results[i] = runProgram(options); });
    allWaited = allWaited && holder.says(trace, kWaiting);
  }
  EXPECT_EQ(holder.letGo().status, 0);
  for (std::thread& run : runs) run.join();
  EXPECT_TRUE(allWaited);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(results[i].status, 0) << entries[i] << ": " << results[i].output;
  }
  EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);

  // Handed down by a run that has ended since: the lock is free, and taken.
  box.put("note.txt", "Hello\r\n");
  RunOptions stale = holder.traced("stale.txt");
  stale.env.push_back("VRIX_LOCKED=" + held);
  EXPECT_EQ(runProgram(stale).status, 0);
  EXPECT_TRUE(holder.says("stale.txt", "lock: taken"));
  EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);
}

// What a run hands on in VRIX_LOCKED: of what it was handed, only the
// well-formed entries that name a live ancestor, the farthest dropped
// first beyond 4 KiB, and its own entry last; nothing of the rest, even a
// value near the host's limit for one string, which would keep the
// companion from starting.
TEST(LockCallers, VrixLockedHandsOnOnlyLiveEntriesWithinItsBound) {
  Sandbox box;
  box.setUp();
  box.put("note.txt", "Hello\r\n");
  box.putCompanion("echo \"${VRIX_LOCKED-unset}\" > \"" + box.path("locked.txt") + "\"\n");
  const std::string live = ":" + std::to_string(::getpid()) + ":" + ownStart();
  std::string entries;
  std::vector<std::string> kept;
  for (int i = 0; i < 150; ++i) {
    char key[17];
    std::snprintf(key, sizeof key, "%016x", 0xa000 + i);
    entries += ";" + std::string(key) + live + ";" + std::string(key) + ":2147483000:1";
    kept.push_back(std::string(key) + live);
  }
  entries += ";0123456789ABCDEF" + live + ";0123" + live;
  // 131,040 bytes in all: with an entry of the run's own added, more than
  // the host takes for one string.
  const std::string handed = std::string(131040 - entries.size(), 'x') + entries;
  RunOptions options = box.options({"note.txt"});
  options.env.push_back("VRIX_LOCKED=" + handed);
  const RunResult result = runProgram(options);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);
  std::string value = box.get("locked.txt");
  ASSERT_FALSE(value.empty());
  value.pop_back();  // the line feed
  EXPECT_LE(value.size(), 4096U);
  const std::size_t own = value.rfind(';');
  ASSERT_NE(own, std::string::npos) << value;
  // The entries handed on are the nearest of those kept, in order.
  const std::string ofCallers = value.substr(0, own);
  std::string expected;
  for (auto entry = kept.rbegin(); entry != kept.rend(); ++entry) {
    if (expected.size() + entry->size() + 1 + (value.size() - own) > 4097) break;
    expected = *entry + (expected.empty() ? "" : ";") + expected;
  }
  EXPECT_EQ(ofCallers, expected);
  const std::string self = value.substr(own + 1);
  EXPECT_EQ(self.find(':'), 16U) << self;
  EXPECT_EQ(self.find(live), std::string::npos) << self;

  // The companion alone, no lock held, nothing live handed: none is
  // handed on.
  RunOptions alone = box.options({});
  alone.env.push_back("VRIX_LOCKED=" + std::string(131000, 'x') + ";0000000000000001:2147483000:1");
  EXPECT_EQ(runProgram(alone).status, 0);
  EXPECT_EQ(box.get("locked.txt"), "unset\n");
}

}  // namespace
}  // namespace vrix::support
