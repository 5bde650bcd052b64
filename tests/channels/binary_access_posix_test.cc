// Byte-addressed reads and file lengths on real files.
#include "channels/binary_access.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "channels/channel_drive.h"
#include "channels/close_channel.h"
#include "channels/open_channel.h"
#include "channels/output.h"
#include "channels/sequential_input.h"
#include "host/fault_seam.h"

namespace vrix::support {
namespace {

using host::Call;
using host::Fault;

constexpr int kChannel = 3;
constexpr std::int64_t kLowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kHighest = std::numeric_limits<std::int32_t>::max();

class BinaryRead : public ChannelDrive {
 protected:
  void SetUp() override {
    ChannelDrive::SetUp();
    writeFile(path("ABC.TXT"), "abcde");
    openChannel("ABC.TXT", kChannel, kDefaultRecordLength, kBinary);
  }

  // What a read of `count` bytes at `position` gives.
  static Text readInto(std::int64_t position, std::size_t count, char fill = '?') {
    Text target(count, fill);
    readAt(kChannel, position, target);
    return target;
  }
};

TEST_F(BinaryRead, ReadsAtOneBasedPositionsAndFillsWithNul) {
  EXPECT_EQ(atEndOfFile(kChannel), 0);  // set by the open
  EXPECT_EQ(readInto(4, 4), Text("de\0\0", 4));
  EXPECT_EQ(atEndOfFile(kChannel), -1);
  EXPECT_EQ(readInto(1, 1), "a");
  EXPECT_EQ(atEndOfFile(kChannel), 0);
  EXPECT_EQ(readInto(1, 5), "abcde");  // exactly to the end is no shortfall
  EXPECT_EQ(atEndOfFile(kChannel), 0);
  EXPECT_EQ(readInto(2, 3), "bcd");
  EXPECT_EQ(readInto(5, 1), "e");
  EXPECT_EQ(readInto(1, 8), Text("abcde\0\0\0", 8));
  EXPECT_EQ(atEndOfFile(kChannel), -1);
}

TEST_F(BinaryRead, PastTheEndIsAllNulAndNoError) {
  for (const std::int64_t position :
       {std::int64_t{6}, std::int64_t{7}, std::int64_t{1000}, std::int64_t{1} << 30, kHighest}) {
    SCOPED_TRACE(position);
    EXPECT_EQ(readInto(1, 1), "a");
    EXPECT_EQ(readInto(position, 3), Text(3, '\0'));
    EXPECT_EQ(atEndOfFile(kChannel), -1);
    EXPECT_EQ(readInto(position, 1), Text(1, '\0'));
  }
}

TEST_F(BinaryRead, BytesComeAsStored) {
  const std::string stored("\x1A\r\n\0z\x1A", 6);
  writeFile(path("RAW.TXT"), stored);
  openChannel("RAW.TXT", 4, kDefaultRecordLength, kBinary);
  Text target(6, '?');
  readAt(4, 1, target);
  EXPECT_EQ(target, stored);
  Text one(1, '?');
  readAt(4, 6, one);
  EXPECT_EQ(one, "\x1A");
  EXPECT_EQ(atEndOfFile(4), 0);
}

TEST_F(BinaryRead, AnEmptyTargetDoesNothing) {
  int calls = 0;
  host::setFaultHook([&calls](Call) {
    ++calls;
    return Fault{};
  });
  Text empty;
  for (const std::int64_t position : {std::int64_t{1}, std::int64_t{6}, kHighest}) {
    readAt(kChannel, position, empty);
    EXPECT_EQ(atEndOfFile(kChannel), 0);  // the open's setting stays
  }
  host::setFaultHook({});
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(empty.empty());

  readInto(6, 1);
  readAt(kChannel, 1, empty);
  EXPECT_EQ(atEndOfFile(kChannel), -1);  // and so does a cleared one
}

TEST_F(BinaryRead, PositionsBelowOneComeBeforeTheChannel) {
  openChannel("ABC.TXT", 4, kDefaultRecordLength, kInput);
  openChannel("OUT.TXT", 5, kDefaultRecordLength, kAppend);
  for (const std::int64_t position : {std::int64_t{0}, std::int64_t{-1}, kLowest}) {
    SCOPED_TRACE(position);
    for (const int channel : {kChannel, 4, 5, 9, 0, 256}) {
      Text target(2, '?');
      EXPECT_EQ(errorOf([&] { readAt(channel, position, target); }), 63) << channel;
      EXPECT_EQ(target, "??");
    }
    Text empty;
    EXPECT_EQ(errorOf([&] { readAt(kChannel, position, empty); }), 63);
  }
}

TEST_F(BinaryRead, OnlyBinaryChannelsRead) {
  openChannel("ABC.TXT", 4, kDefaultRecordLength, kInput);
  openChannel("OUT.TXT", 5, kDefaultRecordLength, kAppend);
  struct Wrong {
    int channel;
    int error;
  };
  for (const Wrong wrong : {Wrong{4, 54}, Wrong{5, 54}, Wrong{9, 52}, Wrong{0, 52}}) {
    SCOPED_TRACE(wrong.channel);
    Text target(2, '?');
    EXPECT_EQ(errorOf([&] { readAt(wrong.channel, 1, target); }), wrong.error);
    EXPECT_EQ(target, "??");
  }
  // The Input channel was not read from.
  EXPECT_EQ(readLine(4), "abcde");
}

TEST_F(BinaryRead, HostFailuresLeaveTheChannelOpen) {
  struct Failing {
    Call call;
    int code;
    int error;
  };
  const std::vector<Failing> failures{
      {Call::read, EACCES, 75}, {Call::read, ETXTBSY, 70}, {Call::read, EIO, 57},
      {Call::seek, EINVAL, 63}, {Call::seek, EIO, 63},
  };
  for (const Failing& failing : failures) {
    SCOPED_TRACE(std::string(host::callName(failing.call)) + " " + std::to_string(failing.code));
    // A fresh channel holds no block read ahead, so the read reaches the
    // host.
    closeChannel(kChannel);
    openChannel("ABC.TXT", kChannel, kDefaultRecordLength, kBinary);
    host::setFaultHook([&failing](Call call) {
      return call == failing.call ? Fault{failing.code, -1} : Fault{};
    });
    Text target(2, '?');
    EXPECT_EQ(errorOf([&] { readAt(kChannel, 2, target); }), failing.error);
    host::setFaultHook({});
    EXPECT_EQ(readInto(2, 2), "bc");
  }
}

// ---- Length of an open file ----------------------------------------------------

using FileLength = ChannelDrive;

TEST_F(FileLength, CountsEveryByteAndKeepsThePlace) {
  openChannel("NEW.TXT", 3, kDefaultRecordLength, kBinary);  // created empty
  EXPECT_EQ(fileLength(3), 0);
  EXPECT_EQ(contents("NEW.TXT"), "");

  writeFile(path("MARK.TXT"), std::string("ab\x1A") + "cd\r\n");
  openChannel("MARK.TXT", 4, kDefaultRecordLength, kBinary);
  Text target(2, '?');
  readAt(4, 6, target);
  EXPECT_EQ(fileLength(4), 7);  // the bytes after the mark included
  readAt(4, 2, target);
  EXPECT_EQ(target, "b\x1A");
  EXPECT_EQ(fileLength(4), 7);
  EXPECT_EQ(atEndOfFile(4), 0);

  // On an Input channel the next line still starts at the first byte.
  openChannel("MARK.TXT", 5, kDefaultRecordLength, kInput);
  EXPECT_EQ(fileLength(5), 7);
  EXPECT_EQ(readLine(5), "ab");
  EXPECT_EQ(fileLength(5), 7);
  EXPECT_EQ(atEndOfFile(5), -1);
}

TEST_F(FileLength, Errors) {
  writeFile(path("ABC.TXT"), "abcde");
  EXPECT_EQ(errorOf([] { fileLength(3); }), 52);
  EXPECT_EQ(errorOf([] { fileLength(0); }), 52);
  openChannel("ABC.TXT", 3, kDefaultRecordLength, kBinary);
  // The first question right after the open is answered by the open's own
  // look at the file; the host is asked from then on.
  host::setFaultHook([](Call call) { return call == Call::seek ? Fault{EINVAL, -1} : Fault{}; });
  EXPECT_EQ(fileLength(3), 5);
  EXPECT_EQ(errorOf([] { fileLength(3); }), 63);
  host::setFaultHook({});
  EXPECT_EQ(fileLength(3), 5);
}

}  // namespace
}  // namespace vrix::support
