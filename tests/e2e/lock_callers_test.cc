// The target lock between a run and the programs around it: a caller's own
// lock on the target stands in nothing's way, a run started by the
// companion on the same target ends at once (with its environment or
// without it), an entry of VRIX_LOCKED counts only for a run above that
// holds the lock, and where no lock can be had the nested run still ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/lock_holder.h"
#include "support/lock_place.h"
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

// Where the user's lock directory is not the user's own (another's, a
// link, open to others), no lock is had at all: a run goes on without it
// and says why, nothing is made through that place, and a run started by
// the companion on the same target still ends at once.
TEST(LockCallers, WithoutALockTheNestedRunStillEndsAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  struct Planting {
    const char* what;
    int uid;
    std::string command;  // makes the directory's place, as root
    int error;
  };
  const std::vector<Planting> plantings = {
      {"another user's directory", 64101, "mkdir -m 0700 " + lockPlaceOf(64101), EACCES},
      {"a link to the user's own directory", 64102,
       "mkdir -m 0700 " + lockPlaceOf(64102) + "-real && chown 64102 " + lockPlaceOf(64102) +
           "-real && ln -s " + lockPlaceOf(64102) + "-real " + lockPlaceOf(64102),
       ENOTDIR},
      {"a directory open to others", 64103,
       "mkdir -m 0777 " + lockPlaceOf(64103) + " && chown 64103 " + lockPlaceOf(64103), EPERM},
  };
  for (const Planting& p : plantings) {
    SCOPED_TRACE(p.what);
    const std::string place = lockPlaceOf(static_cast<unsigned>(p.uid));
    std::filesystem::remove_all(place + "-real");
    std::filesystem::remove(place);
    ASSERT_EQ(std::system(p.command.c_str()), 0);
    Sandbox box;
    box.setUp();
    box.put("note.txt", "Hello\r\n");
    box.putCompanion("\"" + vrixBinary() + "\" note.txt > \"" + box.path("inner.txt") +
                     "\"\necho \"inner:$?\" >> \"" + box.path("log.txt") + "\"\n");
    const std::string owner = std::to_string(p.uid);
    ASSERT_EQ(
        std::system(("chown -R " + owner + ":" + owner + " '" + box.drive.path + "'").c_str()), 0);
    RunOptions options = box.options(
        {"--reuid=" + owner, "--regid=" + owner, "--clear-groups", vrixBinary(), "note.txt"});
    options.program = "/usr/bin/setpriv";
    options.env.push_back("VRIX_TRACE=" + box.path("trace.txt"));
    const RunResult result = runProgram(options);
    if (!box.exists("log.txt")) GTEST_SKIP() << "the program is out of reach of user " << owner;
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(isReports(box.get("inner.txt"), {"Permission denied"})) << box.get("inner.txt");
    EXPECT_EQ(box.log(), "pre:./note.txt\npre:./note.txt\ninner:255\n");
    EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);
    const std::string trace = box.get("trace.txt");
    EXPECT_NE(trace.find("lock: none, the run goes on without it (host error " +
                         std::to_string(p.error) + ")\n"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("lock: held by the run whose command started this one\n"),
              std::string::npos)
        << trace;
    const std::string real = std::filesystem::exists(place + "-real") ? place + "-real" : place;
    EXPECT_TRUE(std::filesystem::is_empty(real));
    std::filesystem::remove_all(place + "-real");
    std::filesystem::remove(place);
  }
}

}  // namespace
}  // namespace vrix::support
