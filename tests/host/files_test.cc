#include <fcntl.h>
#include <sys/file.h>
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
#include "host/target_lock.h"
#include "support/interrupting_signal.h"
#include "support/temp_dir.h"

namespace vrix::host {
namespace {

using support::interruptions;
using support::readFile;
using support::reportFromChild;
using support::startInterrupting;
using support::stopInterrupting;
using support::TempDir;
using support::writeFile;

bool isOpen(Handle handle) { return ::fcntl(handle, F_GETFD) != -1; }

std::string readAll(Handle handle) {
  std::string bytes(64, '\0');
  Transferred got = readBytes(handle, bytes.data(), bytes.size());
  bytes.resize(got.count);
  return bytes;
}

class Files : public ::testing::Test {
 protected:
  void TearDown() override { setFaultHook({}); }
  TempDir dir;
};

TEST_F(Files, OpenKeepsTheFileAsItIsWithEveryAccess) {
  const std::string path = dir / "data.bin";
  writeFile(path, std::string("ab\0c", 4));
  for (Access access : {Access::readOnly, Access::writeOnly, Access::readWrite}) {
    Opened opened = openExisting(path, access);
    ASSERT_TRUE(opened.status.ok());
    EXPECT_FALSE(opened.characterDevice);
    // Not handed on to the commands the program runs.
    EXPECT_EQ(::fcntl(opened.handle, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_TRUE(closeHandle(opened.handle).ok());
  }
  EXPECT_EQ(readFile(path), std::string("ab\0c", 4));

  Opened missing = openExisting(dir / "missing", Access::readWrite);
  EXPECT_EQ(missing.status.failure, Failure::fileNotFound);
  EXPECT_EQ(::access((dir / "missing").c_str(), F_OK), -1);  // never created

  Opened device = openExisting("/dev/null", Access::readWrite);
  ASSERT_TRUE(device.status.ok());
  EXPECT_TRUE(device.characterDevice);
  closeHandle(device.handle);
}

TEST_F(Files, OpenRefusesADirectoryWithEveryAccess) {
  for (Access access : {Access::readOnly, Access::writeOnly, Access::readWrite}) {
    Opened opened = openExisting(dir.path, access);
    EXPECT_EQ(opened.status.failure, Failure::accessDenied);
    EXPECT_EQ(opened.status.code, EISDIR);
    EXPECT_EQ(opened.handle, -1);
  }
}

TEST_F(Files, OpenReportsHostRefusalsByKind) {
  writeFile(dir / "file", "x");
  EXPECT_EQ(openExisting(dir / "file/below", Access::readOnly).status.failure,
            Failure::pathNotFound);
  EXPECT_EQ(openExisting(dir / std::string(300, 'N'), Access::readOnly).status.failure,
            Failure::nameTooLong);

  // Every handle in use: the next open finds none free.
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

TEST_F(Files, AnotherUsersFileIsDenied) {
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

TEST_F(Files, CreateMakesAnEmptyFileAndLeavesAnExistingOne) {
  mode_t previous = ::umask(027);
  Status created = createEmpty(dir / "new.txt");
  ::umask(previous);
  ASSERT_TRUE(created.ok());
  struct stat info {};
  ASSERT_EQ(::stat((dir / "new.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  writeFile(dir / "old.txt", "kept");
  EXPECT_TRUE(createEmpty(dir / "old.txt").ok());
  EXPECT_EQ(readFile(dir / "old.txt"), "kept");

  EXPECT_EQ(createEmpty(dir / "nowhere/new.txt").failure, Failure::fileNotFound);
}

TEST_F(Files, ReadWriteAndPositions) {
  const std::string path = dir / "data.bin";
  writeFile(path, "");
  Opened opened = openExisting(path, Access::readWrite);
  ASSERT_TRUE(opened.status.ok());
  Handle h = opened.handle;

  const std::string bytes("hello\x1a\r\n\0world", 14);
  Transferred wrote = writeBytes(h, bytes.data(), bytes.size());
  EXPECT_TRUE(wrote.status.ok());
  EXPECT_EQ(wrote.count, bytes.size());

  EXPECT_EQ(currentPosition(h).offset, 14);
  EXPECT_EQ(seekTo(h, 8).offset, 8);
  // A count below the size with an ok status: the end of the file.
  char into[16];
  Transferred got = readBytes(h, into, sizeof into);
  EXPECT_TRUE(got.status.ok());
  EXPECT_EQ(std::string(into, got.count), std::string("\0world", 6));
  got = readBytes(h, into, sizeof into);
  EXPECT_TRUE(got.status.ok());
  EXPECT_EQ(got.count, 0u);

  EXPECT_EQ(seekTo(h, 100).offset, 100);  // beyond the end is no error
  EXPECT_EQ(seekToEnd(h).offset, 14);
  Positioned before = seekTo(h, -1);
  EXPECT_EQ(before.status.failure, Failure::other);
  EXPECT_EQ(currentPosition(h).offset, 14);
  EXPECT_TRUE(closeHandle(h).ok());
  EXPECT_FALSE(isOpen(h));
  EXPECT_EQ(readFile(path), bytes);
}

// Taking a block back: the length cut back and the bytes it wrote over
// written again; the position is left where the block ended, and a cut
// alone moves nothing.
TEST_F(Files, TakeBackPutsTheLengthAndTheBytesWrittenOverBack) {
  const std::string path = dir / "note.txt";
  const std::string before = "abc\r\n\x1Axyz";
  writeFile(path, before);
  const Opened opened = openExisting(path, Access::readWrite);
  ASSERT_TRUE(opened.status.ok());
  const Handle h = opened.handle;
  TakeBack undo;
  undo.handle = h;
  undo.length = static_cast<std::int64_t>(before.size());
  undo.offset = 5;
  undo.displacedCount = 4;
  std::copy_n(before.begin() + 5, 4, undo.displaced.begin());
  for (const std::string block : {"12", "123456789"}) {
    SCOPED_TRACE(block);
    ASSERT_EQ(seekTo(h, 5).offset, 5);
    ASSERT_EQ(writeBytes(h, block.data(), block.size()).count, block.size());
    ASSERT_TRUE(takeBack(undo).ok());
    EXPECT_EQ(readFile(path), before);
  }
  EXPECT_TRUE(setFileLength(h, 2).ok());
  EXPECT_EQ(currentPosition(h).offset, 9);
  EXPECT_EQ(readFile(path), "ab");
  setFaultHook([](Call call) { return call == Call::truncate ? Fault{EIO} : Fault{}; });
  const Status failed = takeBack(undo);
  setFaultHook({});
  EXPECT_EQ(failed.failure, Failure::deviceIo);
  EXPECT_EQ(readFile(path), "ab");
  EXPECT_TRUE(closeHandle(h).ok());
}

// A reader that asks again gets what a pipe holds at once, and the end
// only from a read that finds nothing; a length leaves the position alone;
// a pipe has neither positions nor a length.
TEST_F(Files, ReadingInPiecesAtPositionsAndLengths) {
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

  const std::string path = dir / "data.bin";
  writeFile(path, "0123456789");
  Opened opened = openExisting(path, Access::readOnly);
  ASSERT_TRUE(opened.status.ok());
  EXPECT_TRUE(opened.identity.sameFileAs(identityOf(opened.handle)));
  EXPECT_EQ(seekTo(opened.handle, 3).offset, 3);
  EXPECT_EQ(fileLengthOf(opened.handle).offset, 10);
  EXPECT_EQ(readBytes(opened.handle, into, 2).count, 2u);
  EXPECT_EQ(std::string(into, 2), "34");
  ReadAt at = readBytesAt(opened.handle, 7, into, sizeof into);
  EXPECT_TRUE(at.placing.ok());
  EXPECT_EQ(std::string(into, at.read.count), "789");
  EXPECT_TRUE(closeHandle(opened.handle).ok());
}

TEST_F(Files, ReadAndWriteFailuresCarryNoCount) {
  writeFile(dir / "data", "abc");
  Opened writeOnly = openExisting(dir / "data", Access::writeOnly);
  ASSERT_TRUE(writeOnly.status.ok());
  char into[4];
  Transferred got = readBytes(writeOnly.handle, into, sizeof into);
  EXPECT_FALSE(got.status.ok());
  EXPECT_EQ(got.count, 0u);
  closeHandle(writeOnly.handle);

  // A device that takes nothing: a full disk before the first byte.
  Opened full = openExisting("/dev/full", Access::writeOnly);
  ASSERT_TRUE(full.status.ok());
  Transferred wrote = writeBytes(full.handle, "abc", 3);
  EXPECT_EQ(wrote.status.failure, Failure::diskFull);
  EXPECT_EQ(wrote.count, 0u);
  closeHandle(full.handle);
}

TEST_F(Files, AFileSizeLimitGivesAShortWriteThenDiskFull) {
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
TEST_F(Files, CallsInterruptedByASignalGoOn) {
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

// ---- The fault seam -----------------------------------------------------

void injectOn(Call target, Fault fault) {
  setFaultHook([target, fault](Call call) { return call == target ? fault : Fault{}; });
}

TEST_F(Files, AnInjectedErrorIsReportedAndChangesNothing) {
  const std::string path = dir / "data";
  writeFile(path, "abcdef");
  Opened opened = openExisting(path, Access::readWrite);
  ASSERT_TRUE(opened.status.ok());
  Handle h = opened.handle;
  char into[8];

  struct Case {
    Call call;
    int code;
    Failure failure;
  };
  const Case cases[] = {
      {Call::open, EMFILE, Failure::noHandle}, {Call::create, EROFS, Failure::readOnlyMedium},
      {Call::read, EIO, Failure::deviceIo},    {Call::write, ENOSPC, Failure::diskFull},
      {Call::seek, ESPIPE, Failure::other},    {Call::untranslated, EIO, Failure::deviceIo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(callName(c.call));
    injectOn(c.call, Fault{c.code, -1});
    Status status;
    switch (c.call) {
      case Call::open: {
        Opened again = openExisting(path, Access::readOnly);
        status = again.status;
        EXPECT_EQ(again.handle, -1);
        break;
      }
      case Call::create:
        status = createEmpty(dir / "new");
        EXPECT_EQ(::access((dir / "new").c_str(), F_OK), -1);
        break;
      case Call::read: {
        Transferred got = readBytes(h, into, sizeof into);
        status = got.status;
        EXPECT_EQ(got.count, 0u);
        break;
      }
      case Call::write: {
        Transferred wrote = writeBytes(h, "XYZ", 3);
        status = wrote.status;
        EXPECT_EQ(wrote.count, 0u);
        break;
      }
      case Call::seek: status = seekTo(h, 4).status; break;
      default: status = setUntranslated(h); break;
    }
    EXPECT_EQ(status.failure, c.failure);
    EXPECT_EQ(status.code, c.code);
    setFaultHook({});
    EXPECT_EQ(currentPosition(h).offset, 0);
  }
  EXPECT_EQ(readFile(path), "abcdef");

  // A failing close still lets the handle go.
  injectOn(Call::close, Fault{EIO, -1});
  EXPECT_EQ(closeHandle(h).failure, Failure::deviceIo);
  EXPECT_FALSE(isOpen(h));
}

TEST_F(Files, AnInjectedShortCountWritesThatManyBytes) {
  struct Case {
    long long shortCount;
    std::string kept;
  };
  const Case cases[] = {{4, "0123"}, {0, ""}, {99, "0123456789"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortCount);
    const std::string path = dir / "short";
    writeFile(path, "");
    Opened opened = openExisting(path, Access::writeOnly);
    ASSERT_TRUE(opened.status.ok());
    injectOn(Call::write, Fault{0, c.shortCount});
    Transferred wrote = writeBytes(opened.handle, "0123456789", 10);
    setFaultHook({});
    EXPECT_TRUE(wrote.status.ok());
    EXPECT_EQ(wrote.count, c.kept.size());
    closeHandle(opened.handle);
    EXPECT_EQ(readFile(path), c.kept);
  }
}

// An interruption the seam injects meets the call's own retry loop: the
// call asks again and ends as it would have, its bytes written once. A
// close is done at once, as Linux has it.
TEST_F(Files, AnInjectedInterruptionIsRetried) {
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
  const std::vector<Call> expected = {Call::create, Call::create, Call::open,  Call::open,
                                      Call::write,  Call::write,  Call::lock,  Call::lock,
                                      Call::lock,   Call::lock,   Call::close, Call::open,
                                      Call::open,   Call::read,   Call::read,  Call::close};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(readFile(path), "0123456789");
}

// A write the host takes in part goes on with another attempt; what that
// attempt meets tells how the write ends. Room running out makes it short;
// any other refusal is a failure; the bytes taken stay either way.
TEST_F(Files, AWriteTakenInPartGoesOnOrEndsAsTheHostSays) {
  struct Case {
    const char* what;
    std::vector<Fault> answers;  // for the write's attempts in turn
    Failure failure;
    std::size_t count;
    std::string kept;
  };
  const Fault part{0, -1, 4};
  const Case cases[] = {
      {"then the rest", {part}, Failure::none, 10, "0123456789"},
      {"in steps", {part, part, part}, Failure::none, 10, "0123456789"},
      {"then an interruption", {part, Fault{EINTR}}, Failure::none, 10, "0123456789"},
      {"then no room", {part, Fault{ENOSPC}}, Failure::none, 4, "0123"},
      {"then over the quota", {part, Fault{EDQUOT}}, Failure::none, 4, "0123"},
      {"then a full disk by count", {part, Fault{0, 2}}, Failure::none, 6, "012345"},
      {"then a device failure", {part, Fault{EIO}}, Failure::deviceIo, 0, "0123"},
      {"then a refusal", {part, Fault{EACCES}}, Failure::accessDenied, 0, "0123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "part";
    writeFile(path, "");
    Opened opened = openExisting(path, Access::writeOnly);
    ASSERT_TRUE(opened.status.ok());
    std::size_t asked = 0;
    setFaultHook([&c, &asked](Call call) {
      if (call != Call::write) return Fault{};
      const Fault answer = asked < c.answers.size() ? c.answers[asked] : Fault{};
      ++asked;
      return answer;
    });
    Transferred wrote = writeBytes(opened.handle, "0123456789", 10);
    setFaultHook({});
    EXPECT_EQ(wrote.status.failure, c.failure);
    EXPECT_EQ(wrote.count, c.count);
    EXPECT_GE(asked, c.answers.size());  // each attempt was asked
    closeHandle(opened.handle);
    EXPECT_EQ(readFile(path), c.kept);
  }
}

TEST_F(Files, EachOperationAsksTheSeamOnce) {
  const std::string path = dir / "data";
  std::vector<Call> calls;
  setFaultHook([&calls](Call call) {
    calls.push_back(call);
    return Fault{};
  });
  createEmpty(path);
  Opened opened = openExisting(path, Access::readWrite);
  std::string big(100000, 'b');
  writeBytes(opened.handle, big.data(), big.size());
  seekTo(opened.handle, 0);
  readAll(opened.handle);
  seekToEnd(opened.handle);
  currentPosition(opened.handle);
  setUntranslated(opened.handle);
  closeHandle(opened.handle);
  setFaultHook({});
  const std::vector<Call> expected = {Call::create, Call::open,         Call::write,
                                      Call::seek,   Call::read,         Call::seek,
                                      Call::seek,   Call::untranslated, Call::close};
  EXPECT_EQ(calls, expected);
}

}  // namespace
}  // namespace vrix::host
