#include "channels/open_channel.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "channels/binary_access.h"
#include "channels/channel_fixture.h"
#include "channels/channel_table.h"
#include "channels/close_channel.h"
#include "channels/output.h"
#include "channels/sequential_input.h"
#include "host/fault_seam.h"
#include "host/forked_child.h"
#include "support/temp_dir.h"
#include "termination/error.h"

namespace vrix {
namespace {

using support::errorOf;
using support::failCalls;
using support::kAppend;
using support::kBinary;
using support::kInput;
using support::openDescriptors;
using support::readFile;
using support::reportFromChild;
using support::writeFile;

const char* modeName(int mode) {
  return mode == kInput ? "Input" : mode == kAppend ? "Append" : "Binary";
}

// The error an open raises, or 0 when the channel is open afterwards.
int openError(const std::string& name, int channel, int mode,
              int recordLength = kDefaultRecordLength) {
  return errorOf([&] { openChannel(name, channel, recordLength, mode); });
}

class OpenChannel : public support::ChannelFixture {
 protected:
  void makeDirectory(const std::string& below) { std::filesystem::create_directories(dir / below); }
};

TEST_F(OpenChannel, TheChecksRunInTheirOrder) {
  writeFile(dir / "NOTE.TXT", "note\r\n");
  ASSERT_EQ(openError("note.txt", 1, kInput), 0);
  struct Case {
    std::string name;
    int channel;
    int recordLength;
    int mode;
    int expected;
  };
  const Case cases[] = {
      {"note.txt", 256, -1, kInput, 52},
      {"note.txt", 0, -1, kInput, 52},
      {"note.txt", -1, -1, kInput, 52},
      {"", 2, -1, kInput, 52},
      {"a*b", 256, -1, kInput, 52},  // the number above 255 before the name
      {"", 0, -1, kInput, 52},
      {"a*b", 0, -1, kInput, 64},  // the name before channel 0
      {"COM1:x", 0, -1, kAppend, 68},
      {"q:note.txt", 0, -1, kInput, 68},
      {"a*b", 1, -1, kInput, 64},      // the name before the number in use
      {"note.txt", 1, 0, kInput, 55},  // the number in use before the record length
      {"note.txt", 2, 0, kInput, 5},
      {"note.txt", 2, -2, kInput, 5},
      {"note.txt", 2, 32768, kInput, 5},
      {"note.txt", 2, -32768, kAppend, 5},
      {"a?b", 2, -1, kInput, 64},
      {"nEw*.txt", 2, -1, kAppend, 64},
      {"longfilename.txt", 2, -1, kBinary, 64},
      {" note.txt", 2, -1, kInput, 64},
      {"COM1:x", 2, -1, kInput, 68},
      {"com2:", 2, -1, kAppend, 68},
      {"LPT1:", 2, -1, kAppend, 68},
      {"lpt3:out", 2, -1, kAppend, 68},
      {"Pipe:cmd", 2, -1, kInput, 68},
      {"Q:note.txt", 2, -1, kAppend, 68},
      {"note.txt", 2, 1, kInput, 0},
      {"note.txt", 2, 32767, kInput, 0},
  };
  const int descriptors = openDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.name + "\" on " + std::to_string(c.channel) + ", record length " +
                 std::to_string(c.recordLength) + ", " + modeName(c.mode));
    EXPECT_EQ(openError(c.name, c.channel, c.mode, c.recordLength), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(readLine(2), "note");
      closeChannel(2);
    }
    EXPECT_EQ(findChannel(2), nullptr);
    EXPECT_EQ(openDescriptors(), descriptors);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"NOTE.TXT"});
  EXPECT_EQ(readLine(1), "note");  // the channel in use was not disturbed
}

TEST_F(OpenChannel, AMissingFileIsCreatedOnlyForAppendAndBinary) {
  EXPECT_EQ(openError("note.txt", 1, kInput), 53);
  EXPECT_EQ(findChannel(1), nullptr);
  EXPECT_TRUE(entries().empty());

  ASSERT_EQ(openError("note.txt", 1, kAppend), 0);
  EXPECT_EQ(entries(), std::vector<std::string>{"NOTE.TXT"});
  EXPECT_EQ(readFile(dir / "NOTE.TXT"), "");
  writeLine(1, "first");
  closeChannel(1);
  EXPECT_EQ(readFile(dir / "NOTE.TXT"), "first\r\n");

  ASSERT_EQ(openError("longfilename", 2, kBinary), 0);
  EXPECT_EQ(fileLength(2), 0);
  closeChannel(2);
  EXPECT_EQ(entries(), (std::vector<std::string>{"LONGFILE.NAM", "NOTE.TXT"}));
}

TEST_F(OpenChannel, AMissingDirectoryIsPathNotFoundInEveryMode) {
  writeFile(dir / "NOTE.TXT", "");
  for (const std::string name :
       {"nodir\\note.txt", "nodir\\deeper\\note.txt", "note.txt\\x", "C:\\NODIR\\NEW.TXT"}) {
    for (int mode : {kInput, kAppend, kBinary}) {
      SCOPED_TRACE(name + " " + modeName(mode));
      EXPECT_EQ(openError(name, 1, mode), 76);
      EXPECT_EQ(findChannel(1), nullptr);
    }
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"NOTE.TXT"});
}

TEST_F(OpenChannel, NamesReachTheHostEntriesIgnoringCase) {
  struct Case {
    std::vector<std::string> stored;
    std::string given;
    std::string opened;
  };
  const std::vector<Case> cases{
      {{"note.txt"}, "NOTE.TXT", "note.txt"},
      {{"note.txt"}, "note.txt   ", "note.txt"},
      {{"Note.txt", "note.txt"}, "note.txt", "note.txt"},  // lower case before the others
      {{"Note.txt", "noTE.txt"}, "note.txt", "Note.txt"},  // else the first in byte order
      {{"NOTE.TXT", "note.txt"}, "note.txt", "NOTE.TXT"},  // the exact entry first
      {{"LONGFILE.NAM"}, "longfilename", "LONGFILE.NAM"},
      {{"note.txt"}, "c:note.txt", "note.txt"},
      {{"note.txt"}, "\\note.txt", "note.txt"},
      {{"note.txt"}, ".\\Note.Txt", "note.txt"},
      {{"note.txt", "Sub/x"}, "sub\\..\\note.txt", "note.txt"},
      {{"Sub/note.txt"}, "sub\\NOTE.TXT", "Sub/note.txt"},
      {{"Sub/Deeper/note.txt"}, "C:/SUB/deeper/note.txt", "Sub/Deeper/note.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    support::TempDir fresh;
    useDrives("C=" + fresh.path);
    moveTo(fresh.path);
    for (const std::string& stored : c.stored) {
      std::filesystem::create_directories(std::filesystem::path(fresh / stored).parent_path());
      writeFile(fresh / stored, stored);
    }
    ASSERT_EQ(openError(c.given, 1, kInput), 0);
    EXPECT_EQ(readLine(1), c.opened);
    closeChannel(1);
    // Appending finds the same entry and creates none beside it.
    ASSERT_EQ(openError(c.given, 1, kAppend), 0);
    writeLine(1, "+");
    closeChannel(1);
    EXPECT_EQ(readFile(fresh / c.opened), c.opened + "+\r\n");
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fresh.path)) {
      if (entry.is_regular_file()) ++files;
    }
    EXPECT_EQ(files, c.stored.size());
    moveTo(dir.path);
  }
}

TEST_F(OpenChannel, TheCurrentDirectoryKeepsItsHostSpelling) {
  makeDirectory("My Documents");
  writeFile(dir / "TOP.TXT", "top");
  moveTo(dir / "My Documents");
  ASSERT_EQ(openError("note.txt", 1, kAppend), 0);
  EXPECT_EQ(entries("My Documents"), std::vector<std::string>{"NOTE.TXT"});
  EXPECT_EQ(openError("C:note.txt", 2, kInput), 55);  // the same file
  for (const std::string name : {"\\top.txt", "..\\top.txt", "c:\\TOP.TXT"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(openError(name, 2, kInput), 0);
    EXPECT_EQ(readLine(2), "top");
    closeChannel(2);
  }
}

TEST_F(OpenChannel, EachDriveHasItsOwnDirectory) {
  makeDirectory("dd");
  writeFile(dir / "NOTE.TXT", "on c");
  writeFile(dir / "dd/note.txt", "on d");
  useDrives("C=" + dir.path + ";d=" + (dir / "dd"));
  struct Case {
    std::string name;
    std::string opened;  // empty: the open raises `error`
    int error = 0;
  };
  auto check = [](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const int error = openError(c.name, 1, kInput);
      if (c.opened.empty()) {
        EXPECT_EQ(error, c.error);
        continue;
      }
      ASSERT_EQ(error, 0);
      EXPECT_EQ(readLine(1), c.opened);
      closeChannel(1);
    }
  };
  // The working directory lies on C, at its root; D stands at its root.
  check({{"note.txt", "on c"},
         {"D:note.txt", "on d"},
         {"d:\\NOTE.TXT", "on d"},
         {"E:note.txt", "", 68},
         {"e:\\note.txt", "", 68}});
  // Inside D's directory D is the current drive, and C is at its root.
  moveTo(dir / "dd");
  check({{"note.txt", "on d"}, {"C:note.txt", "on c"}, {"..\\note.txt", "", 64}});

  ASSERT_EQ(openError("note.txt", 1, kAppend), 0);
  EXPECT_EQ(openError("C:note.txt", 2, kInput), 0);  // another drive, another file
  EXPECT_EQ(openError("D:\\NOTE.TXT", 3, kInput), 55);
  closeAllChannels();

  // A working directory under no drive: the first drive listed is current,
  // and has no current directory to stand on.
  makeDirectory("cc");
  writeFile(dir / "cc/NOTE.TXT", "on cc");
  useDrives("D=" + (dir / "dd") + ";C=" + (dir / "cc"));
  moveTo(dir.path);
  check({{"note.txt", "", 68}, {"\\note.txt", "on d"}, {"C:note.txt", "on cc"}});

  // A drive map that cannot be read has no drives at all.
  ::setenv("VRIX_DRIVES", "C:/", 1);
  host::loadDrives();
  check({{"note.txt", "", 68}, {"C:\\note.txt", "", 68}});
}

TEST_F(OpenChannel, TheSameFileIsSharedOnlyForReading) {
  writeFile(dir / "NOTE.TXT", "abc\r\n");
  std::filesystem::create_directories(dir / "SUB");
  struct Case {
    std::string first;
    int firstMode;
    std::string second;
    int secondMode;
    int expected;
  };
  const Case cases[] = {
      {"note.txt", kAppend, "C:\\NOTE.TXT", kInput, 55},
      {"note.txt", kAppend, "sub\\..\\Note.Txt", kInput, 55},
      {"note.txt", kAppend, "/note.txt", kBinary, 55},
      {"note.txt", kAppend, "note.txt", kAppend, 55},
      {"note.txt", kInput, ".\\note.txt", kAppend, 55},
      {"note.txt", kBinary, "NOTE.TXT", kAppend, 55},
      {"note.txt", kInput, "NOTE.TXT", kInput, 0},
      {"note.txt", kInput, "note.txt", kBinary, 0},
      {"note.txt", kBinary, "c:\\note.txt", kBinary, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " " + modeName(c.firstMode) + ", then " + c.second + " " +
                 modeName(c.secondMode));
    ASSERT_EQ(openError(c.first, 1, c.firstMode), 0);
    EXPECT_EQ(openError(c.second, 2, c.secondMode), c.expected);
    EXPECT_EQ(findChannel(2) != nullptr, c.expected == 0);
    closeAllChannels();
  }
  // Two channels read one file, each from its own start.
  ASSERT_EQ(openError("note.txt", 1, kInput), 0);
  ASSERT_EQ(openError("NOTE.TXT", 2, kInput), 0);
  EXPECT_EQ(readField(1), "abc");
  EXPECT_EQ(atEndOfFile(1), -1);
  EXPECT_EQ(readField(2), "abc");
  closeAllChannels();
  EXPECT_EQ(readFile(dir / "NOTE.TXT"), "abc\r\n");
}

TEST_F(OpenChannel, ANumberInUseKeepsItsFile) {
  writeFile(dir / "NOTE.TXT", "a,b\r\n");
  writeFile(dir / "OTHER.TXT", "other\r\n");
  ASSERT_EQ(openError("note.txt", 3, kInput), 0);
  EXPECT_EQ(readField(3), "a");
  for (int mode : {kInput, kAppend, kBinary}) {
    SCOPED_TRACE(modeName(mode));
    EXPECT_EQ(openError("other.txt", 3, mode), 55);
  }
  EXPECT_EQ(readField(3), "b");
  closeChannel(3);
  ASSERT_EQ(openError("other.txt", 3, kInput), 0);  // free again once closed
  EXPECT_EQ(readLine(3), "other");
}

TEST_F(OpenChannel, NullDeviceNamesOpenTheNullDevice) {
  ASSERT_EQ(::symlink("/dev/null", (dir / "DEVNULL").c_str()), 0);
  const std::vector<std::string> before = entries();
  for (const std::string name :
       {"NUL", "nul", "Nul.txt", "x\\nul.txt", "C:\\SUB\\NUL.DAT", "devnull"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(openError(name, 5, kAppend), 0);
    ASSERT_NE(findChannel(5), nullptr);
    EXPECT_TRUE(findChannel(5)->characterDevice);
    EXPECT_EQ(findChannel(5)->capacity, 1);
    writeLine(5, "gone");
    EXPECT_EQ(fileLength(5), 1);
    closeChannel(5);

    ASSERT_EQ(openError(name, 5, kInput), 0);
    EXPECT_EQ(findChannel(5)->capacity, 1);
    EXPECT_EQ(atEndOfFile(5), -1);
    EXPECT_EQ(errorOf([] { readLine(5); }), 62);
    closeChannel(5);
  }
  EXPECT_EQ(entries(), before);
}

// The terminal names, on a pseudo-terminal that the child makes its own.
TEST_F(OpenChannel, ConsoleNamesOpenTheTerminal) {
  std::string report = reportFromChild([] {
    ::alarm(20);  // a read that waits for ever ends the child, not the tests
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return std::string("no pty");
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) return std::string("no terminal");
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    std::string result;
    try {
      for (const char* name : {"x\\con.txt", "CONS:", "scrn:"}) {
        openChannel(name, 5, kDefaultRecordLength, kAppend);
        writeLine(5, name);
        closeChannel(5);
      }
      const std::string expected = "x\\con.txt\r\nCONS:\r\nscrn:\r\n";
      char buffer[64];
      while (result.size() < expected.size()) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        result.append(buffer, static_cast<std::size_t>(n));
      }
      // On a device 0x1A is an ordinary byte.
      if (::write(master, "ab\x1a\r\n", 5) != 5) return std::string("no input");
      openChannel("KYBD:", 6, kDefaultRecordLength, kInput);
      result += "|" + readLine(6);
      closeChannel(6);
    } catch (const RaisedError& error) {
      result += "error " + std::to_string(error.number);
    }
    return result;
  });
  if (report == "no pty" || report == "no terminal") GTEST_SKIP() << report;
  EXPECT_EQ(report, "x\\con.txt\r\nCONS:\r\nscrn:\r\n|ab\x1a");
}

TEST_F(OpenChannel, ADirectoryIsNoFileInAnyMode) {
  std::filesystem::create_directories(dir / "SUB");
  const int descriptors = openDescriptors();
  for (int mode : {kInput, kAppend, kBinary}) {
    SCOPED_TRACE(modeName(mode));
    EXPECT_EQ(openError("sub", 1, mode), 75);
    EXPECT_EQ(findChannel(1), nullptr);
  }
  EXPECT_EQ(openDescriptors(), descriptors);
}

// Denials met by a user without rights, in a child that becomes nobody.
TEST_F(OpenChannel, AnotherUsersFilesAreDeniedOrOpenedReadOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  writeFile(dir / "SECRET.TXT", "secret\r\n");
  writeFile(dir / "RO.TXT", "read only\r\n");
  writeFile(dir / "WO.TXT", "write only\r\n");
  std::filesystem::create_directories(dir / "LOCKED");
  ::chmod((dir / "SECRET.TXT").c_str(), 0600);
  ::chmod((dir / "RO.TXT").c_str(), 0444);
  ::chmod((dir / "WO.TXT").c_str(), 0222);
  ::chmod((dir / "LOCKED").c_str(), 0755);
  ::chmod(dir.path.c_str(), 0777);
  struct Case {
    const char* name;
    int mode;
  };
  const Case cases[] = {
      {"secret.txt", kInput},       {"secret.txt", kAppend}, {"secret.txt", kBinary},
      {"ro.txt", kInput},           {"ro.txt", kAppend},     {"ro.txt", kBinary},
      {"wo.txt", kInput},           {"wo.txt", kAppend},     {"locked\\new.txt", kAppend},
      {"locked\\new.txt", kBinary},
  };
  std::string report = reportFromChild([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("no user");
    std::string lines;
    for (const Case& c : cases) {
      const int descriptors = openDescriptors();
      lines += std::string(c.name) + " " + modeName(c.mode) + ": ";
      const int error = openError(c.name, 1, c.mode);
      if (error != 0) {
        lines += std::to_string(error);
      } else if (c.mode == kBinary) {
        Text bytes(4, '\0');
        readAt(1, 1, bytes);
        lines += "reads " + bytes;
      } else {
        lines += "reads " + readLine(1);
      }
      closeAllChannels();
      if (openDescriptors() != descriptors) lines += " (left a handle open)";
      lines += "\n";
    }
    return lines;
  });
  if (report == "no user") GTEST_SKIP() << report;
  EXPECT_EQ(report,
            "secret.txt Input: 75\n"
            "secret.txt Append: 75\n"
            "secret.txt Binary: 75\n"
            "ro.txt Input: reads read only\n"
            "ro.txt Append: 75\n"
            "ro.txt Binary: reads read\n"
            "wo.txt Input: 75\n"
            "wo.txt Append: 75\n"
            "locked\\new.txt Append: 75\n"
            "locked\\new.txt Binary: 75\n");
  EXPECT_EQ(readFile(dir / "WO.TXT"), "write only\r\n");
  EXPECT_TRUE(entries("LOCKED").empty());
}

TEST_F(OpenChannel, RunningOutOfHandlesIsTooManyFiles) {
  writeFile(dir / "NOTE.TXT", "note\r\n");
  writeFile(dir / "OTHER.TXT", "other\r\n");
  std::string report = reportFromChild([] {
    openChannel("note.txt", 1, kDefaultRecordLength, kInput);
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit limit{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
    std::string result;
    for (int mode : {kInput, kAppend, kBinary}) {
      result += std::to_string(openError("other.txt", 2, mode)) + " ";
    }
    result += std::to_string(openError("missing.txt", 2, kAppend)) + " ";
    return result + readLine(1);
  });
  if (report == "no limit") GTEST_SKIP() << report;
  EXPECT_EQ(report, "67 67 67 67 note");
  EXPECT_EQ(entries(), (std::vector<std::string>{"NOTE.TXT", "OTHER.TXT"}));
}

// The entry that the lookup takes is the one opened, even where it cannot
// be: a spelling that would open is never taken in its place.
TEST_F(OpenChannel, AnEntryThatRefusesTheOpenIsNotPassedOverForAnotherSpelling) {
  std::filesystem::create_directory(dir / "NOTE.TXT");
  writeFile(dir / "note.txt", "kept");
  writeFile(dir / "Other.txt", "other");
  std::filesystem::create_directory(dir / "other.txt");
  for (const int mode : {kInput, kAppend, kBinary}) {
    SCOPED_TRACE(modeName(mode));
    EXPECT_EQ(openError("note.txt", 1, mode), 75);
    EXPECT_EQ(openError("other.txt", 1, mode), 75);
    EXPECT_EQ(findChannel(1), nullptr);
  }
  EXPECT_EQ(readFile(dir / "note.txt"), "kept");
  EXPECT_EQ(readFile(dir / "Other.txt"), "other");
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"NOTE.TXT", "Other.txt", "note.txt", "other.txt"}));
}

// Host reports that real files cannot be made to give here.
TEST_F(OpenChannel, HostFailuresOfTheOpenByMode) {
  using host::Call;
  struct Case {
    int mode;
    bool exists;
    Call call;
    std::vector<int> errors;  // for the calls of that kind in turn; 0 lets one through
    int expected;
  };
  const Case cases[] = {
      {kInput, true, Call::open, {EMFILE}, 67},
      {kAppend, true, Call::open, {ENFILE}, 67},
      {kBinary, true, Call::open, {EMFILE}, 67},
      // A busy file is a refusal like any other: the retries apply, and
      // the access-error rule gives 70 when none is left.
      {kInput, true, Call::open, {ETXTBSY}, 70},
      {kAppend, true, Call::open, {ETXTBSY}, 75},
      {kAppend, true, Call::open, {ETXTBSY, ETXTBSY}, 70},
      {kBinary, true, Call::open, {EBUSY}, 0},
      {kBinary, true, Call::open, {EBUSY, EBUSY, EBUSY}, 70},
      {kInput, true, Call::open, {EIO}, 57},
      {kAppend, true, Call::open, {EIO}, 57},
      {kBinary, true, Call::open, {EIO}, 57},
      {kInput, true, Call::open, {ENOMEM}, 7},
      {kAppend, true, Call::open, {ENOMEM}, 7},
      {kInput, true, Call::open, {EACCES}, 75},
      {kInput, true, Call::open, {EPERM}, 75},
      {kInput, true, Call::open, {EROFS}, 70},
      {kInput, true, Call::open, {ENOTDIR}, 76},
      {kAppend, true, Call::open, {ENOTDIR}, 76},
      {kInput, true, Call::open, {ENAMETOOLONG}, 64},
      {kInput, true, Call::open, {ENXIO}, 68},
      {kInput, true, Call::open, {ENOMEDIUM}, 71},
      {kInput, true, Call::open, {EMEDIUMTYPE}, 72},
      {kInput, true, Call::open, {EINVAL}, 53},
      {kAppend, true, Call::open, {EINVAL}, 75},
      {kBinary, true, Call::open, {EINVAL}, 75},
      // The retries after a denial.
      {kBinary, true, Call::open, {EACCES}, 0},
      {kBinary, true, Call::open, {EACCES, EACCES}, 0},
      {kBinary, true, Call::open, {EROFS, EROFS}, 0},
      {kBinary, true, Call::open, {EACCES, EACCES, EACCES}, 75},
      {kBinary, true, Call::open, {EACCES, EACCES, ETXTBSY}, 70},
      {kBinary, true, Call::open, {EACCES, EIO}, 57},  // only a denial is retried
      {kAppend, true, Call::open, {EACCES}, 75},
      {kAppend, true, Call::open, {EACCES, EACCES}, 75},
      {kAppend, true, Call::open, {EROFS, EROFS}, 70},
      {kAppend, true, Call::open, {EACCES, ETXTBSY}, 70},
      // Creating a missing file, and the open that follows it.
      {kAppend, false, Call::create, {ENOENT}, 53},
      {kAppend, false, Call::create, {EACCES}, 75},
      {kAppend, false, Call::create, {ENOSPC}, 67},
      {kBinary, false, Call::create, {EMFILE}, 67},
      {kBinary, false, Call::create, {EINVAL}, 75},
      {kAppend, false, Call::create, {EROFS}, 70},
      // The lookup opens note.txt and finds nothing; then NOTE.TXT, the
      // name a new file gets, fails to open before the creation.
      {kAppend, false, Call::open, {0, 0, ENOENT}, 53},
      {kBinary, false, Call::open, {0, 0, EINVAL}, 75},
      {kAppend, false, Call::open, {0, 0, EACCES}, 75},
      {kBinary, false, Call::open, {0, 0, EACCES}, 0},
  };
  for (const Case& c : cases) {
    std::string errors;
    for (int error : c.errors) errors += " " + std::to_string(error);
    SCOPED_TRACE(std::string(modeName(c.mode)) + (c.exists ? ", file there" : ", no file") + ", " +
                 host::callName(c.call) + " fails with" + errors);
    std::filesystem::remove(dir / "NOTE.TXT");
    if (c.exists) writeFile(dir / "NOTE.TXT", "kept");
    const int descriptors = openDescriptors();
    failCalls(c.call, c.errors);
    EXPECT_EQ(openError("note.txt", 2, c.mode), c.expected);
    host::setFaultHook({});
    EXPECT_EQ(findChannel(2) != nullptr, c.expected == 0);
    closeChannel(2);
    EXPECT_EQ(openDescriptors(), descriptors);
    // A file created before the failure stays behind, empty.
    const bool created = !c.exists && c.call == Call::open;
    if (c.exists) {
      EXPECT_EQ(readFile(dir / "NOTE.TXT"), "kept");
    } else if (created) {
      EXPECT_EQ(readFile(dir / "NOTE.TXT"), "");
    } else {
      EXPECT_TRUE(entries().empty());
    }
  }
}

TEST_F(OpenChannel, ADeviceThatRefusesUntranslatedTransfer) {
  writeFile(dir / "NOTE.TXT", "note\r\n");
  const int descriptors = openDescriptors();
  failCalls(host::Call::untranslated, {EIO, EIO});
  EXPECT_EQ(openError("nul", 1, kAppend), 57);
  EXPECT_EQ(openError("x\\NUL.TXT", 1, kInput), 57);
  EXPECT_EQ(findChannel(1), nullptr);
  EXPECT_EQ(openDescriptors(), descriptors);
  // A file is not switched, so it opens whatever the device would say.
  failCalls(host::Call::untranslated, {EIO});
  EXPECT_EQ(openError("note.txt", 1, kInput), 0);
  EXPECT_EQ(readLine(1), "note");
}

}  // namespace
}  // namespace vrix
