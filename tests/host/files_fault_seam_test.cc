// The fault seam as the file calls of every host answer it: an injected
// failure is reported and changes nothing, a short count writes that many
// bytes, and each operation asks once where it has nothing to go on from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fault_seam.h"
#include "host/host.h"
#include "host/on_this_host.h"
#include "support/temp_dir.h"

namespace vrix::host {
namespace {

using on_this_host::isOpen;
using support::exists;
using support::readFile;
using support::TempDir;
using support::writeFile;

namespace code = on_this_host;

std::string readAll(Handle handle) {
  std::string bytes(64, '\0');
  Transferred got = readBytes(handle, bytes.data(), bytes.size());
  bytes.resize(got.count);
  return bytes;
}

class FilesFaultSeam : public ::testing::Test {
 protected:
  void TearDown() override { setFaultHook({}); }
  TempDir dir;
};

void injectOn(Call target, Fault fault) {
  setFaultHook([target, fault](Call call) { return call == target ? fault : Fault{}; });
}

TEST_F(FilesFaultSeam, AnInjectedErrorIsReportedAndChangesNothing) {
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

TEST_F(FilesFaultSeam, AnInjectedShortCountWritesThatManyBytes) {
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
TEST_F(FilesFaultSeam, AWriteTakenInPartGoesOnOrEndsAsTheHostSays) {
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

TEST_F(FilesFaultSeam, EachOperationAsksTheSeamOnce) {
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
