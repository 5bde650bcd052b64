// The file calls of the host layer as every host keeps them, on real files
// in a temporary directory; what one host alone does is in its own file
// beside this one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/fault_seam.h"
#include "host/host.h"
#include "host/on_this_host.h"
#include "support/temp_dir.h"

namespace vrix::host {
namespace {

using on_this_host::handedOnToCommands;
using on_this_host::isOpen;
using support::exists;
using support::readFile;
using support::TempDir;
using support::writeFile;

namespace code = on_this_host;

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

}  // namespace
}  // namespace vrix::host
