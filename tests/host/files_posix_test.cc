// The file calls of the POSIX host where they meet what only it has: file
// modes and the umask, other users, descriptor and file-size limits, pipes,
// a device that is always full, and system calls a signal interrupts. What
// every host keeps is in files_test.cc.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "host/fault_seam.h"
#include "host/forked_child.h"
#include "host/host.h"
#include "host/on_this_host.h"
#include "host/target_lock.h"
#include "support/interrupting_signal.h"
#include "support/temp_dir.h"

namespace vrix::host {
namespace {

using on_this_host::isOpen;
using support::interruptions;
using support::readFile;
using support::reportFromChild;
using support::startInterrupting;
using support::stopInterrupting;
using support::TempDir;
using support::writeFile;

std::string readAll(Handle handle) {
  std::string bytes(64, '\0');
  Transferred got = readBytes(handle, bytes.data(), bytes.size());
  bytes.resize(got.count);
  return bytes;
}

class FilesPosix : public ::testing::Test {
 protected:
  void TearDown() override { setFaultHook({}); }
  TempDir dir;
};

// Every handle in use: the next open finds none free.
TEST_F(FilesPosix, OpenWithEveryHandleInUseFindsNoHandle) {
  writeFile(dir / "file", "x");
  std::string report = reportFromChild([&] {
    int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit limit{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
    Status status = openExisting(dir / "file", Access::readOnly).status;
    return std::string(status.failure == Failure::noHandle ? "noHandle" : "other");
  });
  EXPECT_EQ(report, "noHandle");
}

TEST_F(FilesPosix, AnotherUsersFileIsDenied) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  writeFile(dir / "private", "secret");
  ::chmod((dir / "private").c_str(), 0600);
  ::chmod(dir.path.c_str(), 0755);
  std::string report = reportFromChild([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("no user");
    Status opened = openExisting(dir / "private", Access::readOnly).status;
    Status created = createEmpty(dir / "new");
    return std::string(opened.failure == Failure::accessDenied ? "open denied" : "open ?") +
           (created.failure == Failure::accessDenied ? ", create denied" : ", create ?");
  });
  EXPECT_EQ(report, "open denied, create denied");
}

TEST_F(FilesPosix, CreateGivesOrdinaryAttributesLessTheUmask) {
  mode_t previous = ::umask(027);
  Status created = createEmpty(dir / "new.txt");
  ::umask(previous);
  ASSERT_TRUE(created.ok());
  struct stat info {};
  ASSERT_EQ(::stat((dir / "new.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// A reader that asks again gets what a pipe holds at once, and the end
// only from a read that finds nothing; a pipe has neither positions nor a
// length.
TEST_F(FilesPosix, ReadingAPipeInPieces) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ASSERT_EQ(::write(pipeEnds[1], "abc", 3), 3);
  char into[16];
  Transferred got = readSome(pipeEnds[0], into, sizeof into);
  EXPECT_TRUE(got.status.ok());
  EXPECT_EQ(std::string(into, got.count), "abc");
  ASSERT_EQ(::close(pipeEnds[1]), 0);
  got = readSome(pipeEnds[0], into, sizeof into);
  EXPECT_TRUE(got.status.ok());
  EXPECT_EQ(got.count, 0u);
  EXPECT_FALSE(readBytesAt(pipeEnds[0], 0, into, sizeof into).placing.ok());
  EXPECT_FALSE(fileLengthOf(pipeEnds[0]).status.ok());
  ASSERT_EQ(::close(pipeEnds[0]), 0);
}

// A device that takes nothing: a full disk before the first byte.
TEST_F(FilesPosix, AFullDeviceRefusesTheFirstByteAsDiskFull) {
  Opened full = openExisting("/dev/full", Access::writeOnly);
  ASSERT_TRUE(full.status.ok());
  Transferred wrote = writeBytes(full.handle, "abc", 3);
  EXPECT_EQ(wrote.status.failure, Failure::diskFull);
  EXPECT_EQ(wrote.count, 0u);
  closeHandle(full.handle);
}

TEST_F(FilesPosix, AFileSizeLimitGivesAShortWriteThenDiskFull) {
  const std::string path = dir / "limited";
  writeFile(path, "");
  std::string report = reportFromChild([&] {
    ignoreKeyboardSignals();  // SIGXFSZ would end the process otherwise
    rlimit limit{10, 10};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
    Opened opened = openExisting(path, Access::writeOnly);
    Transferred first = writeBytes(opened.handle, "0123456789abcdef", 16);
    Transferred second = writeBytes(opened.handle, "x", 1);
    return std::to_string(first.count) + (first.status.ok() ? " ok, " : " failed, ") +
           std::to_string(second.count) +
           (second.status.failure == Failure::diskFull ? " diskFull" : " other");
  });
  EXPECT_EQ(report, "10 ok, 0 diskFull");
  EXPECT_EQ(readFile(path), "0123456789");
}

// A process that sleeps `milliseconds`, then writes `bytes` to `fd` (if
// any) and ends, letting go of whatever it held.
pid_t laterInAChild(int milliseconds, int fd, const std::string& bytes) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  timespec pause{0, milliseconds * 1000000L};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  if (fd >= 0 && ::write(fd, bytes.data(), bytes.size()) < 0) ::_exit(1);
  ::_exit(0);
}

void reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// A real signal during a blocking read or a wait for the lock: the call is
// retried and ends as it would have.
TEST_F(FilesPosix, CallsInterruptedByASignalGoOn) {
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t writer = laterInAChild(200, channel[1], "abc");
  std::string report = reportFromChild([&] {
    if (!startInterrupting()) return std::string("no signal");
    char into[3];
    Transferred got = readBytes(channel[0], into, sizeof into);
    stopInterrupting();
    return (got.status.ok() ? std::string(into, got.count) : std::string("failed")) +
           (interruptions > 0 ? ", interrupted" : ", never interrupted");
  });
  reap(writer);
  ::close(channel[0]);
  ::close(channel[1]);
  EXPECT_EQ(report, "abc, interrupted");

  // Another process holds the lock for a while, then ends.
  const std::string path = dir / "locked";
  writeFile(path, "");
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    TargetLock lock = lockTarget(path);
    if (lock.outcome != LockOutcome::taken || ::write(held[1], "h", 1) != 1) ::_exit(1);
    timespec pause{0, 300 * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    unlockTarget(lock);
    ::_exit(0);
  }
  char sign = 0;
  ASSERT_EQ(::read(held[0], &sign, 1), 1);
  report = reportFromChild([&] {
    if (!startInterrupting()) return std::string("no start");
    TargetLock lock = lockTarget(path);
    stopInterrupting();
    const LockOutcome outcome = lock.outcome;
    unlockTarget(lock);
    return std::string(outcome == LockOutcome::takenAfterWaiting ? "held, waited" : "other") +
           (interruptions > 0 ? ", interrupted" : ", never interrupted");
  });
  reap(holder);
  ::close(held[0]);
  ::close(held[1]);
  EXPECT_EQ(report, "held, waited, interrupted");
}

// An interruption the seam injects meets the call's own retry loop: the
// call asks again and ends as it would have, its bytes written once. A
// close is done at once, as Linux has it.
TEST_F(FilesPosix, AnInjectedInterruptionIsRetried) {
  const std::string path = dir / "data";
  std::vector<Call> calls;
  setFaultHook([&calls, retry = false](Call call) mutable {
    calls.push_back(call);
    if (retry) {
      retry = false;
      return Fault{};
    }
    retry = call != Call::close;
    return Fault{EINTR, -1};
  });
  EXPECT_TRUE(createEmpty(path).ok());
  Opened opened = openExisting(path, Access::readWrite);
  ASSERT_TRUE(opened.status.ok());
  Transferred wrote = writeBytes(opened.handle, "0123456789", 10);
  EXPECT_TRUE(wrote.status.ok());
  EXPECT_EQ(wrote.count, 10u);
  TargetLock lock = lockTarget(path);
  EXPECT_EQ(lock.outcome, LockOutcome::taken);
  unlockTarget(lock);
  EXPECT_TRUE(closeHandle(opened.handle).ok());
  EXPECT_FALSE(isOpen(opened.handle));
  opened = openExisting(path, Access::readOnly);
  ASSERT_TRUE(opened.status.ok());
  EXPECT_EQ(readAll(opened.handle), "0123456789");
  EXPECT_TRUE(closeHandle(opened.handle).ok());
  setFaultHook({});
  // The lock's steps make a host call or two more on some file systems
  // than on others: each of them is asked twice, and they stand as one.
  const auto first = std::find(calls.begin(), calls.end(), Call::lock);
  const auto last = std::find_if(first, calls.end(), [](Call call) { return call != Call::lock; });
  EXPECT_GE(last - first, 2);
  EXPECT_EQ((last - first) % 2, 0);
  if (first != last) calls.erase(first + 1, last);
  const std::vector<Call> expected = {
      Call::create, Call::create, Call::open, Call::open, Call::write, Call::write, Call::lock,
      Call::close,  Call::open,   Call::open, Call::read, Call::read,  Call::close};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(readFile(path), "0123456789");
}

}  // namespace
}  // namespace vrix::host
