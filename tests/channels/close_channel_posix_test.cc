#include "channels/close_channel.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "channels/channel_fixture.h"
#include "channels/channel_table.h"
#include "channels/open_channel.h"
#include "channels/output.h"
#include "channels/sequential_input.h"
#include "host/fault_seam.h"
#include "host/forked_child.h"
#include "host/host.h"
#include "support/temp_dir.h"
#include "termination/error.h"

namespace vrix {
namespace {

using support::errorOf;
using support::failNth;
using support::kAppend;
using support::kBinary;
using support::kInput;
using support::openDescriptors;
using support::readFile;
using support::reportFromChild;
using support::writeFile;

class CloseChannel : public support::ChannelFixture {
 protected:
  void SetUp() override {
    ChannelFixture::SetUp();
    writeFile(dir / "NOTE.TXT", "abc\r\n");
    descriptors = openDescriptors();
  }

  static void open(const std::string& name, int channel, int mode) {
    openChannel(name, channel, kDefaultRecordLength, mode);
  }

  int descriptors = 0;
};

TEST_F(CloseChannel, ANumberThatIsNotOpenIsLeftAlone) {
  for (int number : {0, 7, 255, 256, -1, 70000}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(errorOf([&] { closeChannel(number); }), 0);
  }
  open("note.txt", 7, kInput);
  closeChannel(7);
  EXPECT_EQ(errorOf([] { closeChannel(7); }), 0);
  EXPECT_EQ(errorOf([] { closeAllChannels(); }), 0);
  EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(CloseChannel, ClosingFreesTheNumberAndAddsNothingToTheFile) {
  struct Case {
    int mode;
    std::string line;  // written before the close, on Append
    std::string after;
  };
  const Case cases[] = {
      {kInput, "", "abc\r\n"},
      {kBinary, "", "abc\r\n"},
      {kAppend, "", "abc\r\n"},
      {kAppend, "x", "abc\r\nx\r\n"},  // no end-of-file mark behind the line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " [" + c.line + "]");
    open("note.txt", 9, c.mode);
    if (!c.line.empty()) writeLine(9, c.line);
    EXPECT_EQ(readFile(dir / "NOTE.TXT"), "abc\r\n");  // the line still waits
    closeChannel(9);
    EXPECT_EQ(findChannel(9), nullptr);
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(readFile(dir / "NOTE.TXT"), c.after);
    writeFile(dir / "NOTE.TXT", "abc\r\n");
  }
  open("note.txt", 9, kInput);  // the number is free again
  EXPECT_EQ(readLine(9), "abc");
}

TEST_F(CloseChannel, ClosingEverythingWritesWhatWaitsAndFreesEveryNumber) {
  writeFile(dir / "OUT.TXT", "");
  open("note.txt", 1, kInput);
  open("out.txt", 3, kAppend);
  open("note.txt", 255, kBinary);
  open("nul", 4, kAppend);
  writeLine(3, "waiting");
  closeAllChannels();
  for (int number : {1, 3, 4, 255}) EXPECT_EQ(findChannel(number), nullptr) << number;
  EXPECT_EQ(firstOpenChannel(), 0);
  EXPECT_EQ(openDescriptors(), descriptors);
  EXPECT_EQ(readFile(dir / "OUT.TXT"), "waiting\r\n");
}

TEST_F(CloseChannel, AFailingCloseRemovesTheChannelBeforeTheError) {
  struct Case {
    std::string name;
    int mode;
    int error;
    int expected;
  };
  const Case cases[] = {
      {"note.txt", kInput, EIO, 57},     {"note.txt", kBinary, EACCES, 75},
      {"note.txt", kAppend, EIO, 57},    {"note.txt", kAppend, ETXTBSY, 70},
      {"note.txt", kAppend, EDQUOT, 61}, {"nul", kAppend, EACCES, 57},
      {"nul", kInput, EIO, 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.mode) + " " + std::to_string(c.error));
    open(c.name, 2, c.mode);
    if (c.mode == kAppend) writeLine(2, "kept");
    failNth(host::Call::close, 1, c.error);
    EXPECT_EQ(errorOf([] { closeChannel(2); }), c.expected);
    host::setFaultHook({});
    EXPECT_EQ(findChannel(2), nullptr);
    EXPECT_EQ(errorOf([] { closeChannel(2); }), 0);
    EXPECT_EQ(openDescriptors(), descriptors);
    if (c.name == "note.txt") {
      // The waiting line went out before the handle was closed.
      EXPECT_EQ(readFile(dir / "NOTE.TXT"), c.mode == kAppend ? "abc\r\nkept\r\n" : "abc\r\n");
      writeFile(dir / "NOTE.TXT", "abc\r\n");
    }
  }
}

TEST_F(CloseChannel, AFailingWriteOfTheBlockPutsTheFileBackAndCloses) {
  struct Case {
    host::Fault fault;
    int expected;
    std::string after;
  };
  const Case cases[] = {
      {{EIO, -1}, 57, "abc\r\n"},
      {{ENOSPC, -1}, 61, "abc\r\n"},
      {{EACCES, -1}, 75, "abc\r\n"},
      {{0, 3}, 61, "abc\r\n"},  // the three bytes the disk took are taken back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    open("note.txt", 2, kAppend);
    writeLine(2, "line");
    const host::Fault fault = c.fault;
    host::setFaultHook(
        [fault](host::Call call) { return call == host::Call::write ? fault : host::Fault{}; });
    EXPECT_EQ(errorOf([] { closeChannel(2); }), c.expected);
    host::setFaultHook({});
    EXPECT_EQ(findChannel(2), nullptr);
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(readFile(dir / "NOTE.TXT"), c.after);
    writeFile(dir / "NOTE.TXT", "abc\r\n");
  }
}

TEST_F(CloseChannel, AFileSizeLimitMakesTheCloseADiskFull) {
  std::string report = reportFromChild([] {
    host::ignoreKeyboardSignals();  // the limit then reads as a full disk
    rlimit limit{8, 8};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
    openChannel("note.txt", 2, kDefaultRecordLength, kAppend);
    writeLine(2, "0123456789");
    const int error = errorOf([] { closeChannel(2); });
    return std::to_string(error) + (findChannel(2) == nullptr ? " closed" : " still open");
  });
  if (report == "no limit") GTEST_SKIP() << report;
  EXPECT_EQ(report, "61 closed");
  EXPECT_EQ(readFile(dir / "NOTE.TXT"), "abc\r\n");
}

TEST_F(CloseChannel, ClosingEverythingGoesOnAfterAFailure) {
  open("note.txt", 1, kInput);
  open("note.txt", 2, kInput);
  open("note.txt", 3, kBinary);
  failNth(host::Call::close, 1, EIO);
  EXPECT_EQ(errorOf([] { closeAllChannels(); }), 57);
  host::setFaultHook({});
  EXPECT_EQ(findChannel(1), nullptr);
  EXPECT_NE(findChannel(2), nullptr);
  EXPECT_NE(findChannel(3), nullptr);
  EXPECT_EQ(errorOf([] { closeAllChannels(); }), 0);
  EXPECT_EQ(firstOpenChannel(), 0);
  EXPECT_EQ(openDescriptors(), descriptors);
}

}  // namespace
}  // namespace vrix
