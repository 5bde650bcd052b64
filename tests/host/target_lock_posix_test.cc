// The target lock's host side: one lock for every spelling of the target's
// directory and whatever becomes of the target's file, another for each
// other target, none for a device; a lock taken costs no descriptor and
// lives in the user's one lock file, in the user's own home or nowhere.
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
#include "support/private_users.h"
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

// What a run on `path` meets: the lock's steps as the host answers them,
// and the seam standing for the clock in the wait, so that a held lock is
// told at once.
std::string meets(const std::string& path) {
  setFaultHook([](Call call) { return call == Call::lockWait ? Fault{ETIMEDOUT} : Fault{}; });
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

TEST(TargetLock, ALockTakenCostsNoDescriptorAndMakesNoFileOfItsOwn) {
  TempDir dir;
  const std::string target = dir / "note.txt";
  const std::size_t before = openDescriptors();
  TargetLock lock = lockTarget(target);
  ASSERT_EQ(lock.outcome, LockOutcome::taken) << lock.about << " " << lock.status.code;
  EXPECT_EQ(openDescriptors(), before);
  // The user's one lock file serves every target, and stays.
  const std::string place = support::lockPlaceOf(::geteuid());
  EXPECT_EQ(lock.means.place, place);
  struct stat info {};
  ASSERT_EQ(::lstat(place.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(info.st_size, 0);
  unlockTarget(lock);
  EXPECT_TRUE(std::filesystem::exists(place));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  EXPECT_EQ(openDescriptors(), before);
}

// A user's first run makes the lock file in the user's home, the user's
// own and closed to others; a place that cannot serve, whatever is there,
// ends the lock at once and says why.
TEST(TargetLock, TheLockLivesInTheUsersOwnHomeOrNowhere) {
  if (const std::string why = support::privateUsersUnavailable(); !why.empty()) GTEST_SKIP() << why;
  constexpr unsigned kUser = 64104;
  TempDir dir;
  std::filesystem::permissions(dir.path, std::filesystem::perms(0755));
  const std::string home = dir / "home";
  struct Case {
    const char* what;
    std::string prepare;  // a shell command run as root first
    const char* says;     // what the failure is about, or "" when taken
  };
  const std::string lockFile = home + "/.vrix.lock";
  const std::string owned = "mkdir -p " + home + " && chown 64104 " + home;
  const std::vector<Case> cases = {
      {"a home of the user's own", owned, ""},
      {"the lock file there already",
       owned + " && touch " + lockFile + " && chmod 0600 " + lockFile + " && chown 64104 " +
           lockFile,
       ""},
      {"a sticky home open to others", owned + " && chmod 1777 " + home, ""},
      {"no home", "true", "is not there for it"},
      {"a home of another user's", "mkdir -p " + home + " && chown 64105 " + home, "belongs to"},
      {"a home open to others", owned + " && chmod 0777 " + home, "is open to others"},
      {"a FIFO at the lock file's name",
       owned + " && mkfifo " + lockFile + " && chown 64104 " + lockFile, "is a FIFO"},
      {"a directory at the lock file's name", owned + " && mkdir " + lockFile, "cannot serve"},
      {"a link at the lock file's name", owned + " && ln -s /tmp " + lockFile, "cannot serve"},
      {"another user's file at the lock file's name",
       owned + " && touch " + lockFile + " && chmod 0666 " + lockFile, "belongs to user 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(home);
    ASSERT_EQ(std::system(c.prepare.c_str()), 0);
    const std::string report = support::reportFromChild([&] {
      const std::string entered = support::enterPrivateUsers(support::passwdWith({{kUser, home}}));
      if (!entered.empty()) return entered;
      if (::setgid(kUser) != 0 || ::setuid(kUser) != 0) return std::string("no user");
      TargetLock lock = lockTarget(dir / "note.txt");
      const std::string got = lock.outcome == LockOutcome::taken ? "taken"
                              : lock.outcome == LockOutcome::failed && lock.noPlace
                                  ? "no place: " + lock.about
                                  : "outcome " + std::to_string(static_cast<int>(lock.outcome));
      unlockTarget(lock);
      return got;
    });
    if (*c.says == '\0') {
      EXPECT_EQ(report, "taken");
      struct stat info {};
      ASSERT_EQ(::lstat(lockFile.c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(info.st_mode & 0777U, 0600U);
      EXPECT_EQ(info.st_uid, kUser);
    } else {
      EXPECT_EQ(report.rfind("no place: ", 0), 0U) << report;
      EXPECT_NE(report.find(c.says), std::string::npos) << report;
    }
  }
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
