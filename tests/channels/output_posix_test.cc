// Line output on real files: the write-behind buffer, where an Append
// channel starts writing, the errors, a full disk and character devices.
#include "channels/output.h"

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "channels/binary_access.h"
#include "channels/channel_drive.h"
#include "channels/channel_table.h"
#include "channels/close_channel.h"
#include "channels/open_channel.h"
#include "host/fault_seam.h"
#include "host/forked_child.h"
#include "host/host.h"

namespace vrix::support {
namespace {

using host::Call;
using host::Fault;
using Sizes = std::vector<std::int64_t>;

constexpr int kChannel = 3;
const Text kMark = "\x1A";  // the end-of-file mark

// `count` bytes that show where each one came from: letters from `first` on.
Text patterned(std::size_t count, char first = 'a') {
  Text text;
  for (std::size_t i = 0; i < count; ++i) {
    text.push_back(static_cast<char>('a' + (first - 'a' + static_cast<int>(i % 26)) % 26));
  }
  return text;
}

void openAppend(const std::string& name, int channel = kChannel,
                int recordLength = kDefaultRecordLength) {
  openChannel(name, channel, recordLength, kAppend);
}

// ---- The block: held, and landed at the close ------------------------------

using OutputBuffer = ChannelDrive;

struct Flow {
  const char* what;
  std::vector<std::size_t> lines;  // the lengths of the lines' texts
  Sizes byLines;                   // host writes made by the writeLine calls
  Sizes byClose;                   // host writes made by closeChannel
};

TEST_F(OutputBuffer, TheBlockLandsWithOneWriteAtTheClose) {
  const std::size_t held = kHeldBlock;
  const auto whole = [](std::size_t bytes) { return static_cast<std::int64_t>(bytes); };
  const std::vector<Flow> flows{
      {"a short line waits for the close", {100}, {}, {102}},
      {"a hundred lines: one write", std::vector<std::size_t>(100, 37), {}, {whole(100 * 39)}},
      {"a line that fills what is held exactly goes at the close",
       {held - 3},
       {},
       {whole(held - 1)}},
      {"a block that reaches what is held goes out as a piece",
       {held - 2, 10},
       {whole(held)},
       {12}},
      {"a long block goes in pieces as it grows",
       {held, held, 5},
       {whole(held + 2), whole(held + 2)},
       {7}},
  };
  WriteWatch watch{path("OUT.TXT"), {}};
  for (const Flow& flow : flows) {
    SCOPED_TRACE(flow.what);
    std::filesystem::remove(path("OUT.TXT"));
    watch.start();
    openAppend("OUT.TXT");
    Text expected;
    for (const std::size_t length : flow.lines) {
      const Text line = patterned(length);
      writeLine(kChannel, line);
      expected += line + "\r\n";
    }
    EXPECT_EQ(watch.take(), flow.byLines);
    closeChannel(kChannel);
    EXPECT_EQ(watch.take(), flow.byClose);
    EXPECT_EQ(contents("OUT.TXT"), expected);
  }
}

TEST_F(OutputBuffer, ALineIsItsBytesAndCrLf) {
  Text everyByte;
  for (int code = 0; code < 256; ++code) everyByte.push_back(static_cast<char>(code));
  const std::vector<Text> texts{
      "",
      " ",
      Text("a\rb\nc\r\nd\0e", 10) + kMark + "f",
      Text("\x1A\x1A\0\0", 4),
      everyByte,
      patterned(1000),  // no line width: nothing is inserted
  };
  int serial = 0;
  for (const Text& text : texts) {
    SCOPED_TRACE(text.size());
    const std::string name = "LINE" + std::to_string(++serial) + ".TXT";
    openAppend(name);  // a missing file, created empty
    writeLine(kChannel, text);
    closeChannel(kChannel);
    EXPECT_EQ(contents(name), text + "\r\n");
  }
}

TEST_F(OutputBuffer, WaitingBytesReachTheFileAtFileLengthOrClose) {
  WriteWatch watch{path("WAIT.TXT"), {}};
  watch.start();
  openAppend("WAIT.TXT");
  writeLine(kChannel, "hello");
  EXPECT_EQ(contents("WAIT.TXT"), "");
  EXPECT_EQ(watch.take(), Sizes{});

  EXPECT_EQ(fileLength(kChannel), 7);
  EXPECT_EQ(contents("WAIT.TXT"), "hello\r\n");
  EXPECT_EQ(watch.take(), Sizes{7});
  EXPECT_EQ(fileLength(kChannel), 7);  // nothing left to write
  EXPECT_EQ(watch.take(), Sizes{});

  writeLine(kChannel, "world");
  EXPECT_EQ(contents("WAIT.TXT"), "hello\r\n");
  closeChannel(kChannel);
  EXPECT_EQ(watch.take(), Sizes{7});
  EXPECT_EQ(contents("WAIT.TXT"), "hello\r\nworld\r\n");
}

TEST_F(OutputBuffer, FileLengthKeepsTheWritePlace) {
  // Writing starts over the mark at offset 3 and reaches "x", "y" but not
  // "z"; the length counts the bytes behind, and the next line goes on
  // from where the first one ended.
  writeFile(path("KEEP.TXT"), "abc\x1Axyz");
  openAppend("KEEP.TXT");
  writeLine(kChannel, "Q");
  EXPECT_EQ(fileLength(kChannel), 7);
  EXPECT_EQ(contents("KEEP.TXT"), "abcQ\r\nz");
  writeLine(kChannel, "R");
  closeChannel(kChannel);
  EXPECT_EQ(contents("KEEP.TXT"), "abcQ\r\nR\r\n");
}

// ---- Where an Append channel starts writing -------------------------------------

using AppendStart = ChannelDrive;

struct Start {
  const char* what;
  std::optional<std::string> before;  // nullopt: the file is missing
  std::optional<Text> line;           // nullopt: closed without writing
  std::string after;
};

std::string withMarkAt(std::string bytes, std::size_t offset) {
  bytes[offset] = '\x1A';
  return bytes;
}

TEST_F(AppendStart, OverTheFirstMarkAmongTheLast128BytesElseAtTheEnd) {
  const std::string digits = "abc\r\n" + kMark + "0123456789";
  const std::string two = withMarkAt(std::string(200, 'a'), 10);
  const std::string thousand = std::string(1000, 'k');
  const std::vector<Start> starts{
      {"8 bytes, mark at 5", "abc\r\n\x1Axy", " ", "abc\r\n \r\n"},
      {"16 bytes: the bytes behind the mark keep their places", digits, " ",
       "abc\r\n \r\n23456789"},
      {"200 bytes, mark at 10 lies outside the window and stays", two, " ", two + " \r\n"},
      {"128 bytes are searched from offset 0", withMarkAt(std::string(128, 'b'), 0), " ",
       " \r\n" + std::string(125, 'b')},
      {"a mark in the last byte", withMarkAt(std::string(128, 'b'), 127), " ",
       std::string(127, 'b') + " \r\n"},
      {"129 bytes: the first is never looked at", withMarkAt(std::string(129, 'c'), 0), " ",
       withMarkAt(std::string(129, 'c'), 0) + " \r\n"},
      {"129 bytes: the second is", withMarkAt(std::string(129, 'c'), 1), " ",
       "c \r\n" + std::string(125, 'c')},
      {"1000 bytes, mark just outside the window", withMarkAt(thousand, 871), "z",
       withMarkAt(thousand, 871) + "z\r\n"},
      {"1000 bytes, mark on the window's first byte", withMarkAt(thousand, 872), "z",
       std::string(872, 'k') + "z\r\n" + std::string(125, 'k')},
      {"several marks: the first decides", "ab" + kMark + "cd" + kMark + "ef", " ",
       "ab \r\n" + kMark + "ef"},
      {"no mark", "abc", " ", "abc \r\n"},
      {"an empty file", "", " ", " \r\n"},
      {"a missing file", std::nullopt, " ", " \r\n"},
      {"a line that is itself a mark", "ab\x1A", "\x1A", "ab\x1A\r\n"},
      {"closed without writing: unchanged, mark kept", "abc\r\n\x1Axyz", std::nullopt,
       "abc\r\n\x1Axyz"},
      {"a missing file closed without writing is left empty", std::nullopt, std::nullopt, ""},
  };
  // The buffer the search reads through has no say in where writing starts.
  for (const int recordLength : {kDefaultRecordLength, 1, 7, 128}) {
    SCOPED_TRACE(recordLength);
    for (const Start& start : starts) {
      SCOPED_TRACE(start.what);
      std::filesystem::remove(path("T.TXT"));
      if (start.before) writeFile(path("T.TXT"), *start.before);
      openAppend("T.TXT", kChannel, recordLength);
      if (start.line) writeLine(kChannel, *start.line);
      closeChannel(kChannel);
      EXPECT_EQ(contents("T.TXT"), start.after);
    }
  }
}

TEST_F(AppendStart, AFailingReadInTheSearchLeavesNoChannel) {
  const std::vector<std::pair<int, int>> failures{{EACCES, 75}, {ETXTBSY, 70}, {EIO, 57}};
  for (const auto& [code, error] : failures) {
    SCOPED_TRACE(code);
    writeFile(path("T.TXT"), "abc\x1Axyz");
    host::setFaultHook([code = code](Call call) {
      return call == Call::read ? Fault{code, -1} : Fault{};
    });
    EXPECT_EQ(errorOf([] { openAppend("T.TXT"); }), error);
    host::setFaultHook({});
    EXPECT_EQ(errorOf([] { fileLength(kChannel); }), 52);
    EXPECT_EQ(contents("T.TXT"), "abc\x1Axyz");
  }
}

// ---- Errors ----------------------------------------------------------------

using OutputErrors = ChannelDrive;

TEST_F(OutputErrors, WrongChannelsWriteNothing) {
  writeFile(path("BIN.TXT"), "keep");
  writeFile(path("IN.TXT"), "keep");
  openChannel("BIN.TXT", 3, kDefaultRecordLength, kBinary);
  openChannel("IN.TXT", 4, kDefaultRecordLength, kInput);
  WriteWatch watch{path("BIN.TXT"), {}};
  watch.start();
  struct Wrong {
    int channel;
    Text text;
    int error;
  };
  const std::vector<Wrong> wrongs{
      {3, "abc", 54}, {3, "", 54},    {4, "abc", 54},   {4, "", 54},
      {5, "abc", 52}, {0, "abc", 52}, {256, "abc", 52}, {-1, "abc", 52},
  };
  for (const Wrong& wrong : wrongs) {
    SCOPED_TRACE(wrong.channel);
    EXPECT_EQ(errorOf([&] { writeLine(wrong.channel, wrong.text); }), wrong.error);
  }
  closeChannel(3);
  closeChannel(4);
  EXPECT_EQ(watch.take(), Sizes{});
  EXPECT_EQ(contents("BIN.TXT"), "keep");
  EXPECT_EQ(contents("IN.TXT"), "keep");
}

// Where the disk fills.
enum class Filling : std::uint8_t { longLine, close, length };

struct Full {
  const char* what;
  Filling at;
  std::size_t line;   // length of the one line written
  std::int64_t room;  // bytes the file may grow to
};

const std::vector<Full>& fullDisks() {
  static const std::vector<Full> cases{
      {"a piece of a long block", Filling::longLine, kHeldBlock + 2000, 1000},
      {"the close", Filling::close, 300, 100},
      {"fileLength", Filling::length, 300, 100},
      {"the close, with no room at all", Filling::close, 300, 0},
  };
  return cases;
}

// Runs one case on a missing file and tells what came of it.
std::string fillUp(const Full& full, const std::string& file) {
  const Text line = patterned(full.line);
  int error = 0;
  try {
    openAppend("FULL.TXT");
    switch (full.at) {
      case Filling::longLine: error = errorOf([&] { writeLine(kChannel, line); }); break;
      case Filling::close:
        writeLine(kChannel, line);
        error = errorOf([] { closeChannel(kChannel); });
        break;
      case Filling::length:
        writeLine(kChannel, line);
        error = errorOf([] { fileLength(kChannel); });
        break;
    }
  } catch (const RaisedError& unexpected) {
    return "raised " + std::to_string(unexpected.number) + " too early";
  }
  // The channel went before the error: closing it again does nothing and
  // the number is free.
  const bool closesQuietly = errorOf([] { closeChannel(kChannel); }) == 0;
  const bool gone = errorOf([] { fileLength(kChannel); }) == 52;
  const std::string kept = readFile(file);
  const std::string written = line + "\r\n";
  return "error " + std::to_string(error) + (closesQuietly && gone ? ", gone" : ", still open") +
         ", " + std::to_string(kept.size()) + " bytes" +
         (written.compare(0, kept.size(), kept) == 0 ? " of the line" : " of something else");
}

// The file is put back as it was: the missing file, created empty.
std::string expectedFull(const Full& /*full*/) { return "error 61, gone, 0 bytes of the line"; }

TEST_F(OutputErrors, DiskFullUnderAFileSizeLimit) {
  for (const Full& full : fullDisks()) {
    SCOPED_TRACE(full.what);
    std::filesystem::remove(path("FULL.TXT"));
    const std::string report = reportFromChild([&] {
      host::ignoreKeyboardSignals();  // a write past the limit must fail, not kill
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(full.room);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
      return fillUp(full, path("FULL.TXT"));
    });
    if (report == "no limit") GTEST_SKIP() << "cannot set a file size limit";
    EXPECT_EQ(report, expectedFull(full));
  }
}

TEST_F(OutputErrors, DiskFullAsAShortWrite) {
  const std::string file = path("FULL.TXT");
  for (const Full& full : fullDisks()) {
    SCOPED_TRACE(full.what);
    std::filesystem::remove(file);
    // The host takes what fits under the room and refuses the rest.
    host::setFaultHook([&](Call call) {
      const std::int64_t size = std::max<std::int64_t>(lengthOf(file), 0);
      return call == Call::write ? Fault{0, full.room - size} : Fault{};
    });
    EXPECT_EQ(fillUp(full, file), expectedFull(full));
    host::setFaultHook({});
  }
}

TEST_F(OutputErrors, AFailingWritePutsTheFileBackAndEndsTheChannel) {
  const std::vector<std::pair<int, int>> failures{
      {EACCES, 75}, {EPERM, 75}, {ETXTBSY, 70}, {EROFS, 70}, {EIO, 57}};
  // Whatever buffer the search for the mark reads through, every byte the
  // block wrote over comes back.
  for (const auto& [code, error] : failures) {
    for (const int recordLength : {kDefaultRecordLength, 1, 2}) {
      SCOPED_TRACE(std::to_string(code) + ", record length " + std::to_string(recordLength));
      writeFile(path("FAIL.TXT"), "abc\r\n\x1Axyz");
      openAppend("FAIL.TXT", kChannel, recordLength);
      writeLine(kChannel, "lost");
      // The block's write takes three bytes, then fails; the take-back's
      // own write, of the bytes the block wrote over, goes through.
      int writes = 0;
      host::setFaultHook([code = code, &writes](Call call) {
        if (call != Call::write) return Fault{};
        ++writes;
        if (writes == 1) return Fault{0, -1, 3};
        return writes == 2 ? Fault{code, -1} : Fault{};
      });
      EXPECT_EQ(errorOf([] { closeChannel(kChannel); }), error);
      host::setFaultHook({});
      EXPECT_EQ(findChannel(kChannel), nullptr);
      EXPECT_EQ(contents("FAIL.TXT"), "abc\r\n\x1Axyz");
    }
  }
}

// A block in pieces: the second fails after the first went in, and the
// host takes part of it; the file goes back to its length and to the bytes
// the first piece wrote over.
TEST_F(OutputErrors, AFailingPieceTakesBackThePiecesBeforeIt) {
  const std::string before = "abc\r\n\x1A" + std::string(100, 'z');
  for (const Fault failing : {Fault{EIO, -1}, Fault{0, 100}}) {
    SCOPED_TRACE(failing.error);
    writeFile(path("FAIL.TXT"), before);
    openAppend("FAIL.TXT");
    int writes = 0;
    host::setFaultHook([&writes, failing](Call call) {
      if (call != Call::write) return Fault{};
      return ++writes == 2 ? failing : Fault{};
    });
    writeLine(kChannel, patterned(kHeldBlock));
    EXPECT_EQ(contents("FAIL.TXT").size(), 5 + kHeldBlock + 2);
    const int error = errorOf([] { writeLine(kChannel, patterned(kHeldBlock)); });
    host::setFaultHook({});
    EXPECT_EQ(error, failing.error == EIO ? 57 : 61);
    EXPECT_EQ(findChannel(kChannel), nullptr);
    EXPECT_EQ(contents("FAIL.TXT"), before);
  }
}

// When the file cannot be put back, the channel stays, so that the end of
// the program tries once more and reports it; a take-back that works then
// leaves the file as it was.
TEST_F(OutputErrors, AFileThatCannotBePutBackKeepsItsChannel) {
  writeFile(path("FAIL.TXT"), "abc\r\n");
  openAppend("FAIL.TXT");
  writeLine(kChannel, "lost");
  host::setFaultHook([](Call call) {
    if (call == Call::write) return Fault{0, 2};
    return call == Call::truncate ? Fault{EIO, -1} : Fault{};
  });
  EXPECT_EQ(errorOf([] { closeChannel(kChannel); }), 61);
  EXPECT_EQ(contents("FAIL.TXT"), "abc\r\nlo");
  ASSERT_NE(findChannel(kChannel), nullptr);
  EXPECT_EQ(errorOf([] { closeAllChannels(Closing::takeBack); }), 57);
  EXPECT_EQ(findChannel(kChannel), nullptr);
  host::setFaultHook({});
  EXPECT_EQ(contents("FAIL.TXT"), "abc\r\nlo");

  openAppend("FAIL.TXT");
  writeLine(kChannel, "lost");
  host::setFaultHook([](Call call) {
    if (call == Call::write) return Fault{0, 2};
    return Fault{};
  });
  EXPECT_EQ(errorOf([] { closeChannel(kChannel); }), 61);
  host::setFaultHook({});
  EXPECT_EQ(findChannel(kChannel), nullptr);
  EXPECT_EQ(contents("FAIL.TXT"), "abc\r\nlo");
}

TEST_F(OutputErrors, ARefusalForNoRoomCountsAsDiskFull) {
  for (const int code : {ENOSPC, EFBIG, EDQUOT}) {
    SCOPED_TRACE(code);
    openAppend("FAIL.TXT");
    writeLine(kChannel, "lost");
    host::setFaultHook([code](Call call) {
      return call == Call::write ? Fault{code, -1} : Fault{};
    });
    EXPECT_EQ(errorOf([] { fileLength(kChannel); }), 61);
    host::setFaultHook({});
    EXPECT_EQ(errorOf([] { fileLength(kChannel); }), 52);
  }
}

// ---- Character devices -------------------------------------------------------

using DeviceOutput = ChannelDrive;

TEST_F(DeviceOutput, TheNullDeviceTakesEachLineAtOnce) {
  int writes = 0;
  host::setFaultHook([&writes](Call call) {
    if (call == Call::write) ++writes;
    return Fault{};
  });
  openAppend("NUL");
  writeLine(kChannel, "abc");
  EXPECT_GT(writes, 0);
  const int byLine = writes;
  EXPECT_EQ(fileLength(kChannel), 1);
  closeChannel(kChannel);
  EXPECT_EQ(writes, byLine);  // nothing was left waiting
  EXPECT_FALSE(exists("NUL"));

  openChannel("NUL", 4, kDefaultRecordLength, kInput);
  openChannel("nul", 5, kDefaultRecordLength, kBinary);
  EXPECT_EQ(fileLength(4), 1);
  EXPECT_EQ(fileLength(5), 0);
}

TEST_F(DeviceOutput, AFailingOrShortDeviceWriteIs57) {
  struct Failing {
    Fault fault;
    bool gone;  // a short write removes the channel, a failure keeps it
  };
  // A refusal for want of room counts as a short write, as on a disk.
  for (const Failing failing : {Failing{Fault{EIO, -1}, false}, Failing{Fault{EACCES, -1}, false},
                                Failing{Fault{ENOSPC, -1}, true}, Failing{Fault{0, 0}, true}}) {
    SCOPED_TRACE(failing.fault.error);
    openAppend("NUL");
    host::setFaultHook(
        [&failing](Call call) { return call == Call::write ? failing.fault : Fault{}; });
    EXPECT_EQ(errorOf([] { writeLine(kChannel, "ab"); }), 57);
    host::setFaultHook({});
    EXPECT_EQ(errorOf([] { fileLength(kChannel); }), failing.gone ? 52 : 0);
    closeChannel(kChannel);
  }
}

// The two ends of a pseudo-terminal whose slave passes bytes untouched.
struct Terminal {
  int master = -1;
  int slave = -1;
  std::string slavePath;
  Terminal() {
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    slavePath = name;
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
  }
  ~Terminal() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Up to `count` bytes that reached the master; gives up when none come.
  [[nodiscard]] std::string read(std::size_t count) const {
    std::string got;
    while (got.size() < count) {
      pollfd ready{master, POLLIN, 0};
      if (::poll(&ready, 1, 5000) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(master, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
};

TEST_F(DeviceOutput, ATerminalGetsEveryLineAtOnceAndNoMark) {
  Terminal terminal;
  if (terminal.slavePath.rfind("/dev/pts/", 0) != 0) GTEST_SKIP() << "no pseudo-terminal";
  useDrives("C=" + dir.path + ";D=/dev");
  const std::string name = "D:\\PTS\\" + terminal.slavePath.substr(9);

  openAppend(name);
  writeLine(kChannel, "ab" + kMark + "cd");
  EXPECT_EQ(terminal.read(6), "abcd\r\n");  // the channel is still open
  writeLine(kChannel, Text("\0\r\x1A\x1A", 4));
  EXPECT_EQ(terminal.read(4), Text("\0\r\r\n", 4));
  EXPECT_EQ(fileLength(kChannel), 1);
  closeChannel(kChannel);

  // The close sent nothing of its own: the next line comes right behind.
  openAppend(name);
  writeLine(kChannel, "z");
  EXPECT_EQ(terminal.read(3), "z\r\n");
  closeChannel(kChannel);

  openChannel(name, 4, kDefaultRecordLength, kInput);
  openChannel(name, 5, kDefaultRecordLength, kBinary);
  EXPECT_EQ(fileLength(4), 1);
  EXPECT_EQ(fileLength(5), 0);

  // With the far end gone the terminal refuses every write.
  closeChannel(4);
  closeChannel(5);
  openAppend(name);
  ::close(terminal.master);
  terminal.master = -1;
  EXPECT_EQ(errorOf([] { writeLine(kChannel, "z"); }), 57);
}

}  // namespace
}  // namespace vrix::support
