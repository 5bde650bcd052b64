// The target lock's host side: one lock for every spelling of the target's
// directory and whatever becomes of the target's file, another for each
// other target, none for a device; a lock taken costs no descriptor, lives
// in a directory of the user's own, and leaves no file behind.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "host/fault_seam.h"
#include "host/forked_child.h"
#include "host/target_lock.h"
#include "support/lock_place.h"
#include "support/temp_dir.h"

namespace vrix::host {
namespace {

using support::TempDir;
using support::writeFile;

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// The lock on `path` held by another process, not above this one, until
// the end of the scope.
struct HeldElsewhere {
  pid_t holder = -1;
  int letGo[2] = {-1, -1};
  bool held = false;
  explicit HeldElsewhere(const std::string& path) {
    int taken[2];
    if (::pipe(taken) != 0 || ::pipe(letGo) != 0) return;
    holder = ::fork();
    if (holder == 0) {
      ::close(letGo[1]);
      TargetLock lock = lockTarget(path);
      const char sign = lock.outcome == LockOutcome::taken ? 'y' : 'n';
      char ignored = 0;
      if (::write(taken[1], &sign, 1) == 1) {
        while (::read(letGo[0], &ignored, 1) < 0 && errno == EINTR) {
        }
      }
      unlockTarget(lock);  // as a run's end does: no lock file is left
      ::_exit(0);
    }
    char sign = 0;
    held = holder > 0 && ::read(taken[0], &sign, 1) == 1 && sign == 'y';
    ::close(taken[0]);
    ::close(taken[1]);
  }
  ~HeldElsewhere() {
    ::close(letGo[1]);  // the holder reads its end, and ends
    ::close(letGo[0]);
    int status = 0;
    if (holder > 0) {
      while (::waitpid(holder, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;
};

// What a run on `path` meets: the lock's file and first try as the host
// answers them, and the seam standing for the clock in the wait, so that
// a held lock is told at once.
std::string meets(const std::string& path) {
  int steps = 0;
  setFaultHook([&steps](Call call) {
    return call == Call::lock && ++steps > 2 ? Fault{ETIMEDOUT} : Fault{};
  });
  TargetLock lock = lockTarget(path);
  setFaultHook({});
  const LockOutcome outcome = lock.outcome;
  unlockTarget(lock);
  switch (outcome) {
    case LockOutcome::taken: return "free";
    case LockOutcome::timedOut: return "held";
    default: return "outcome " + std::to_string(static_cast<int>(outcome));
  }
}

TEST(TargetLock, OneLockForEveryNameOfTheTargetWhateverBecomesOfItsFile) {
  TempDir dir;
  std::filesystem::create_directories(dir / "letters");
  std::filesystem::create_directory_symlink(dir / "letters", dir / "link");
  const std::string target = dir / "letters/note.txt";
  writeFile(target, "Hello\r\n");
  {
    const HeldElsewhere lock(target);
    ASSERT_TRUE(lock.held);
    EXPECT_EQ(meets(target), "held");
    EXPECT_EQ(meets(dir / "link/note.txt"), "held");
    EXPECT_EQ(meets(dir / "letters/../link/./note.txt"), "held");
    // Replaced by a rename, deleted: the name keeps its lock.
    writeFile(dir / "letters/note.new", "Howdy\r\n");
    std::filesystem::rename(dir / "letters/note.new", target);
    EXPECT_EQ(meets(target), "held");
    std::filesystem::remove(target);
    EXPECT_EQ(meets(target), "held");
    // Another target has a lock of its own.
    EXPECT_EQ(meets(dir / "letters/other.txt"), "free");
  }
  EXPECT_EQ(meets(target), "free");
}

TEST(TargetLock, ALockTakenCostsNoDescriptorAndLeavesNoFile) {
  TempDir dir;
  const std::string target = dir / "note.txt";
  const std::size_t before = openDescriptors();
  TargetLock lock = lockTarget(target);
  ASSERT_EQ(lock.outcome, LockOutcome::taken) << lock.status.code;
  EXPECT_EQ(openDescriptors(), before);
  const std::string place = support::lockPlaceOf(::geteuid());
  struct stat info {};
  ASSERT_EQ(::lstat(place.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777U, 0700U);
  EXPECT_EQ(info.st_uid, ::geteuid());
  const std::string file = place + "/" + lock.means.name;
  EXPECT_TRUE(std::filesystem::exists(file));
  unlockTarget(lock);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(openDescriptors(), before);
}

// A user's first run makes the directory, the user's own and closed to
// others.
TEST(TargetLock, TheFirstRunMakesTheUsersOwnDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  const std::string place = support::lockPlaceOf(64104);
  std::filesystem::remove_all(place);
  TempDir dir;
  const std::string report = support::reportFromChild([&] {
    if (::setgid(64104) != 0 || ::setuid(64104) != 0) return std::string("no user");
    TargetLock lock = lockTarget(dir / "note.txt");
    const LockOutcome outcome = lock.outcome;
    unlockTarget(lock);
    return std::string(outcome == LockOutcome::taken ? "taken" : "not taken");
  });
  EXPECT_EQ(report, "taken");
  struct stat info {};
  ASSERT_EQ(::lstat(place.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777U, 0700U);
  EXPECT_EQ(info.st_uid, 64104U);
  EXPECT_TRUE(std::filesystem::is_empty(place));
  std::filesystem::remove_all(place);
}

TEST(TargetLock, ADeviceTakesNoLock) {
  for (const char* device : {"/dev/null", "/dev/zero"}) {
    TargetLock lock = lockTarget(device);
    EXPECT_EQ(lock.outcome, LockOutcome::device) << device;
    EXPECT_EQ(lock.key, "");
    unlockTarget(lock);
  }
}

}  // namespace
}  // namespace vrix::host
