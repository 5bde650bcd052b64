// The file calls of the host layer as every host keeps them, on real files
// in a temporary directory; what one host alone does is in its own file
// beside this one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/fault_seam.h"
#include "host/host.h"
#include "host/on_this_host.h"
#include "support/temp_dir.h"

namespace vrix::host {
namespace {

using on_this_host::handedOnToCommands;
using on_this_host::isOpen;
using support::readFile;
using support::TempDir;
using support::writeFile;

namespace code = on_this_host;

bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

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
    EXPECT_FALSE(handedOnToCommands(opened.handle));
    EXPECT_TRUE(closeHandle(opened.handle).ok());
  }
  EXPECT_EQ(readFile(path), std::string("ab\0c", 4));

  Opened missing = openExisting(dir / "missing", Access::readWrite);
  EXPECT_EQ(missing.status.failure, Failure::fileNotFound);
  EXPECT_FALSE(exists(dir / "missing"));  // never created

  Opened device = openExisting(devicePath(Device::null), Access::readWrite);
  ASSERT_TRUE(device.status.ok());
  EXPECT_TRUE(device.characterDevice);
  closeHandle(device.handle);
}

TEST_F(Files, OpenRefusesADirectoryWithEveryAccess) {
  for (Access access : {Access::readOnly, Access::writeOnly, Access::readWrite}) {
    Opened opened = openExisting(dir.path, access);
    EXPECT_EQ(opened.status.failure, Failure::accessDenied);
    EXPECT_EQ(opened.status.code, code::kDirectoryRefused);
    EXPECT_EQ(opened.handle, -1);
  }
}

TEST_F(Files, OpenReportsHostRefusalsByKind) {
  writeFile(dir / "file", "x");
  EXPECT_EQ(openExisting(dir / "file/below", Access::readOnly).status.failure,
            Failure::pathNotFound);
  // A name longer than the host takes: the POSIX host hears so from the
  // system. The Windows host hands on what its system answers, and not
  // every one says the same (wine, which the tests run under, answers that
  // no such file exists), so it is held only to refusing the open.
  const Opened tooLong = openExisting(dir / std::string(300, 'N'), Access::readOnly);
#ifdef _WIN32
  EXPECT_FALSE(tooLong.status.ok());
  EXPECT_EQ(tooLong.handle, -1);
#else
  EXPECT_EQ(tooLong.status.failure, Failure::nameTooLong);
#endif
}

TEST_F(Files, CreateMakesAnEmptyFileAndLeavesAnExistingOne) {
  ASSERT_TRUE(createEmpty(dir / "new.txt").ok());
  EXPECT_EQ(readFile(dir / "new.txt"), "");

  writeFile(dir / "old.txt", "kept");
  EXPECT_TRUE(createEmpty(dir / "old.txt").ok());
  EXPECT_EQ(readFile(dir / "old.txt"), "kept");

  // A directory on the way that is not there: the POSIX host hears only
  // that no such entry exists, as for a missing file; the Windows host is
  // told that the path is missing, and says so.
  const Status nowhere = createEmpty(dir / "nowhere/new.txt");
#ifdef _WIN32
  EXPECT_EQ(nowhere.failure, Failure::pathNotFound);
#else
  EXPECT_EQ(nowhere.failure, Failure::fileNotFound);
#endif
  EXPECT_FALSE(exists(dir / "nowhere"));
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
  setFaultHook(
      [](Call call) { return call == Call::truncate ? Fault{code::kDeviceFailure} : Fault{}; });
  const Status failed = takeBack(undo);
  setFaultHook({});
  EXPECT_EQ(failed.failure, Failure::deviceIo);
  EXPECT_EQ(readFile(path), "ab");
  EXPECT_TRUE(closeHandle(h).ok());
}

// A length leaves the position alone; a read at an offset reads from there.
TEST_F(Files, ReadingInPiecesAtPositionsAndLengths) {
  const std::string path = dir / "data.bin";
  writeFile(path, "0123456789");
  Opened opened = openExisting(path, Access::readOnly);
  ASSERT_TRUE(opened.status.ok());
  if (on_this_host::kOpenLearnsTheIdentity) {
    EXPECT_TRUE(opened.identity.sameFileAs(identityOf(opened.handle)));
  } else {
    EXPECT_FALSE(opened.identity.known);
    EXPECT_TRUE(identityOf(opened.handle).known);
  }
  char into[16];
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

  Opened readOnly = openExisting(dir / "data", Access::readOnly);
  ASSERT_TRUE(readOnly.status.ok());
  Transferred wrote = writeBytes(readOnly.handle, "xyz", 3);
  EXPECT_FALSE(wrote.status.ok());
  EXPECT_EQ(wrote.count, 0u);
  closeHandle(readOnly.handle);
  EXPECT_EQ(readFile(dir / "data"), "abc");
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
      {Call::open, code::kNoHandle, Failure::noHandle},
      {Call::create, code::kReadOnlyMedium, Failure::readOnlyMedium},
      {Call::read, code::kDeviceFailure, Failure::deviceIo},
      {Call::write, code::kDiskFull, Failure::diskFull},
      {Call::seek, code::kCannotPlace, Failure::other},
      {Call::untranslated, code::kDeviceFailure, Failure::deviceIo},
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
        EXPECT_FALSE(exists(dir / "new"));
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
  injectOn(Call::close, Fault{code::kDeviceFailure, -1});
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
      {"then an interruption", {part, Fault{code::kInterrupted}}, Failure::none, 10, "0123456789"},
      {"then no room", {part, Fault{code::kDiskFull}}, Failure::none, 4, "0123"},
      {"then over the quota", {part, Fault{code::kOverQuota}}, Failure::none, 4, "0123"},
      {"then a full disk by count", {part, Fault{0, 2}}, Failure::none, 6, "012345"},
      {"then a device failure", {part, Fault{code::kDeviceFailure}}, Failure::deviceIo, 0, "0123"},
      {"then a refusal", {part, Fault{code::kAccessDenied}}, Failure::accessDenied, 0, "0123"},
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
    closeHandle(opened.handle);
    if (on_this_host::kSeamAskedAtEveryAttempt) {
      EXPECT_EQ(wrote.status.failure, c.failure);
      EXPECT_EQ(wrote.count, c.count);
      EXPECT_GE(asked, c.answers.size());  // each attempt was asked
      EXPECT_EQ(readFile(path), c.kept);
    } else {
      // Asked once for the whole write, the host has no later attempt for
      // the other answers to reach: the write takes every byte, none lost
      // and none twice.
      EXPECT_TRUE(wrote.status.ok());
      EXPECT_EQ(wrote.count, 10u);
      EXPECT_EQ(asked, 1u);
      EXPECT_EQ(readFile(path), "0123456789");
    }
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
