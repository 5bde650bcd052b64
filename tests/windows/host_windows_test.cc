// The Windows host layer on its own: error sorting, files, drives and
// names, the interpreter and the command words it is given, on real files
// in a temporary directory and real processes.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "channels/close_channel.h"
#include "host/command_word.h"
#include "host/fault_seam.h"
#include "host/host.h"
#include "host/internal/text_windows.h"
#include "termination/error.h"
#include "windows/windows_support.h"

namespace vrix::host {
namespace {

using support::companionProgram;
using support::EnvironmentEntry;
using support::fileExists;
using support::getFile;
using support::narrow;
using support::putFile;
using support::widen;
using support::WindowsTempDir;

// The OEM code pages the tests know the accented letter é (U+00E9) in;
// on each of them it is the byte 0x82.
bool oemHasEAcute() {
  const UINT page = GetOEMCP();
  return page == 437 || page == 850 || page == 858;
}

class HostWindows : public ::testing::Test {
 protected:
  WindowsTempDir dir;
  wchar_t savedCwd[MAX_PATH] = {};

  void SetUp() override { GetCurrentDirectoryW(MAX_PATH, savedCwd); }
  void TearDown() override {
    try {
      closeAllChannels();
    } catch (...) {
    }
    setFaultHook({});
    SetCurrentDirectoryW(savedCwd);
    loadDrives();
  }
  // The program's byte path of a file in the directory (its name ASCII).
  [[nodiscard]] std::string bytePath(const std::wstring& name) const { return narrow(dir / name); }
};

TEST(HostWindowsErrors, SortedIntoTheKindsTheProgramTellsApart) {
  const std::pair<DWORD, Failure> cases[] = {
      {ERROR_FILE_NOT_FOUND, Failure::fileNotFound},
      {ERROR_PATH_NOT_FOUND, Failure::pathNotFound},
      {ERROR_BAD_NETPATH, Failure::pathNotFound},
      {ERROR_TOO_MANY_OPEN_FILES, Failure::noHandle},
      {ERROR_ACCESS_DENIED, Failure::accessDenied},
      {ERROR_SHARING_VIOLATION, Failure::sharingViolation},
      {ERROR_LOCK_VIOLATION, Failure::sharingViolation},
      {ERROR_WRITE_PROTECT, Failure::readOnlyMedium},
      {ERROR_DISK_FULL, Failure::diskFull},
      {ERROR_HANDLE_DISK_FULL, Failure::diskFull},
      {ERROR_CANNOT_MAKE, Failure::diskFull},
      {ERROR_CRC, Failure::deviceIo},
      {ERROR_WRITE_FAULT, Failure::deviceIo},
      {ERROR_BAD_UNIT, Failure::unknownUnit},
      {ERROR_INVALID_DRIVE, Failure::unknownUnit},
      {ERROR_NOT_READY, Failure::notReady},
      {ERROR_NOT_DOS_DISK, Failure::unknownMedium},
      {ERROR_NOT_ENOUGH_MEMORY, Failure::noMemory},
      {ERROR_OUTOFMEMORY, Failure::noMemory},
      {ERROR_FILENAME_EXCED_RANGE, Failure::nameTooLong},
      {ERROR_INVALID_NAME, Failure::other},
      {ERROR_BROKEN_PIPE, Failure::other},
  };
  for (const auto& [code, failure] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(classify(static_cast<int>(code)), failure);
  }
}

TEST_F(HostWindows, OpenFailuresAreTheHostsOwn) {
  CreateDirectoryW((dir / L"SUB").c_str(), nullptr);
  putFile(dir / L"HELD.TXT", "x");
  // Held by another opener that shares nothing.
  HANDLE held = CreateFileW((dir / L"HELD.TXT").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::pair<std::wstring, Failure> cases[] = {
      {L"MISSING.TXT", Failure::fileNotFound},
      {L"NODIR\\FILE.TXT", Failure::pathNotFound},
      {L"SUB", Failure::accessDenied},
      {L"HELD.TXT", Failure::sharingViolation},
  };
  for (const auto& [name, failure] : cases) {
    SCOPED_TRACE(narrow(name));
    const Opened opened = openExisting(bytePath(name), Access::readWrite);
    EXPECT_EQ(opened.status.failure, failure);
    EXPECT_EQ(opened.handle, -1);
  }
  CloseHandle(held);
}

TEST_F(HostWindows, FileHeldForAMomentOpensOnceItIsLetGo) {
  putFile(dir / L"BUSY.TXT", "x");
  HANDLE held = CreateFileW((dir / L"BUSY.TXT").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The holder lets the file go a little after the open first asks for
  // it, well within the time the open keeps trying.
  HANDLE asked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(asked, nullptr);
  std::thread holder([&] {
    WaitForSingleObject(asked, INFINITE);
    Sleep(150);
    CloseHandle(held);
  });
  setFaultHook([&](Call call) {
    if (call == Call::open) SetEvent(asked);
    return Fault{};
  });
  const Opened opened = openExisting(bytePath(L"BUSY.TXT"), Access::readWrite);
  setFaultHook({});
  holder.join();
  CloseHandle(asked);
  ASSERT_TRUE(opened.status.ok()) << opened.status.code;
  EXPECT_TRUE(closeHandle(opened.handle).ok());
}

TEST_F(HostWindows, IdentityIsTheFilesWhateverNameReachedIt) {
  // Not through a drive letter made for the test: wine gives the files
  // under such a letter a volume serial number of its own, and a process
  // sees the letter only up to a second after it was made.
  const std::wstring home = dir.path;
  const std::wstring file = home + L"\\A LONG FILE NAME.TEXT";
  putFile(file, "a");
  putFile(home + L"\\OTHER.TXT", "b");
  std::vector<std::wstring> spellings = {file, home + L"\\a long file name.text"};
  wchar_t shortName[MAX_PATH];
  const DWORD length = GetShortPathNameW(file.c_str(), shortName, MAX_PATH);
  if (length > 0 && length < MAX_PATH) spellings.emplace_back(shortName, length);
  if (CreateHardLinkW((home + L"\\LINK.TXT").c_str(), file.c_str(), nullptr)) {
    spellings.push_back(home + L"\\LINK.TXT");
  }

  const auto identity = [](const std::wstring& name) {
    const Opened opened = openExisting(narrow(name), Access::readOnly);
    EXPECT_TRUE(opened.status.ok()) << narrow(name);
    const FileIdentity found = identityOf(opened.handle);
    closeHandle(opened.handle);
    return found;
  };
  const FileIdentity first = identity(file);
  ASSERT_TRUE(first.known);
  for (const std::wstring& name : spellings) {
    SCOPED_TRACE(narrow(name));
    const FileIdentity other = identity(name);
    EXPECT_TRUE(other.sameFileAs(first));
    EXPECT_EQ(other.volume, first.volume);
    EXPECT_EQ(other.file, first.file);
  }
  EXPECT_FALSE(identity(home + L"\\OTHER.TXT").sameFileAs(first));

  // A device has none.
  const Opened null = openExisting(devicePath(Device::null), Access::readWrite);
  ASSERT_TRUE(null.status.ok());
  EXPECT_FALSE(identityOf(null.handle).known);
  closeHandle(null.handle);
}

TEST_F(HostWindows, ReadOnlyFileOpensOnlyForReading) {
  putFile(dir / L"RO.TXT", "abc");
  SetFileAttributesW((dir / L"RO.TXT").c_str(), FILE_ATTRIBUTE_READONLY);
  HANDLE writable = CreateFileW((dir / L"RO.TXT").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (writable != INVALID_HANDLE_VALUE) {
    CloseHandle(writable);
    GTEST_SKIP() << "this host lets the user write a read-only file";
  }
  EXPECT_EQ(openExisting(bytePath(L"RO.TXT"), Access::writeOnly).status.failure,
            Failure::accessDenied);
  const Opened reading = openExisting(bytePath(L"RO.TXT"), Access::readOnly);
  ASSERT_TRUE(reading.status.ok());
  EXPECT_TRUE(closeHandle(reading.handle).ok());
}

TEST_F(HostWindows, FilesReadWriteAndPositionByteExactly) {
  const std::string path = bytePath(L"DATA.BIN");
  ASSERT_TRUE(createEmpty(path).ok());
  const Opened opened = openExisting(path, Access::readWrite);
  ASSERT_TRUE(opened.status.ok());
  EXPECT_FALSE(opened.characterDevice);
  // Not passed on to commands the program runs.
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(nativeHandle(opened.handle), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0U);

  const std::string bytes("a\r\nb\x1A\0c\n", 8);
  EXPECT_EQ(writeBytes(opened.handle, bytes.data(), bytes.size()).count, 8U);
  EXPECT_EQ(currentPosition(opened.handle).offset, 8);
  EXPECT_EQ(seekToEnd(opened.handle).offset, 8);
  EXPECT_EQ(seekTo(opened.handle, 3).offset, 3);
  char back[16] = {};
  const Transferred got = readBytes(opened.handle, back, sizeof back);
  ASSERT_TRUE(got.status.ok());
  EXPECT_EQ(std::string(back, got.count), bytes.substr(3));  // short: the end of the file
  // Past the end is no failure; nothing comes.
  EXPECT_EQ(seekTo(opened.handle, 100).offset, 100);
  EXPECT_EQ(readBytes(opened.handle, back, 4).count, 0U);
  EXPECT_TRUE(closeHandle(opened.handle).ok());

  // Creating a file that exists leaves its bytes.
  ASSERT_TRUE(createEmpty(path).ok());
  EXPECT_EQ(getFile(dir / L"DATA.BIN"), bytes);
}

// Taking a block back cuts the file to its length and writes the bytes
// it wrote over again.
TEST_F(HostWindows, TakeBackPutsTheLengthAndTheBytesWrittenOverBack) {
  const std::string path = bytePath(L"NOTE.TXT");
  const std::string before = "abc\r\n\x1Axyz";
  putFile(dir / L"NOTE.TXT", before);
  const Opened opened = openExisting(path, Access::readWrite);
  ASSERT_TRUE(opened.status.ok());
  TakeBack undo;
  undo.handle = opened.handle;
  undo.length = static_cast<std::int64_t>(before.size());
  undo.offset = 5;
  undo.displacedCount = 4;
  std::copy_n(before.begin() + 5, 4, undo.displaced.begin());
  ASSERT_EQ(seekTo(opened.handle, 5).offset, 5);
  ASSERT_EQ(writeBytes(opened.handle, "123456789", 9).count, 9U);
  ASSERT_TRUE(takeBack(undo).ok());
  EXPECT_TRUE(closeHandle(opened.handle).ok());
  EXPECT_EQ(getFile(dir / L"NOTE.TXT"), before);
}

TEST_F(HostWindows, NullDeviceIsACharacterDevice) {
  const Opened opened = openExisting(devicePath(Device::null), Access::readWrite);
  ASSERT_TRUE(opened.status.ok());
  EXPECT_TRUE(opened.characterDevice);
  EXPECT_TRUE(setUntranslated(opened.handle).ok());
  char byte = 0;
  EXPECT_EQ(readBytes(opened.handle, &byte, 1).count, 0U);
  EXPECT_TRUE(closeHandle(opened.handle).ok());
}

TEST_F(HostWindows, FaultSeamFailsTheCallBeforeTheHostActs) {
  const std::string path = bytePath(L"SEAM.TXT");
  setFaultHook([](Call call) { return call == Call::create ? Fault{ERROR_DISK_FULL} : Fault{}; });
  const Status created = createEmpty(path);
  EXPECT_EQ(created.failure, Failure::diskFull);
  EXPECT_EQ(created.code, static_cast<int>(ERROR_DISK_FULL));
  EXPECT_FALSE(fileExists(dir / L"SEAM.TXT"));

  setFaultHook({});
  ASSERT_TRUE(createEmpty(path).ok());
  const Opened opened = openExisting(path, Access::readWrite);
  ASSERT_TRUE(opened.status.ok());
  // A short write: the bytes the host takes reach the file.
  setFaultHook([](Call call) { return call == Call::write ? Fault{0, 3} : Fault{}; });
  const Transferred wrote = writeBytes(opened.handle, "abcdef", 6);
  EXPECT_TRUE(wrote.status.ok());
  EXPECT_EQ(wrote.count, 3U);
  // A failing close lets the handle go all the same.
  setFaultHook([](Call call) { return call == Call::close ? Fault{ERROR_WRITE_FAULT} : Fault{}; });
  EXPECT_EQ(closeHandle(opened.handle).failure, Failure::deviceIo);
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(nativeHandle(opened.handle), &flags));
  setFaultHook({});
  EXPECT_EQ(getFile(dir / L"SEAM.TXT"), "abc");
}

TEST_F(HostWindows, NamesThroughTheOemCodePageBothWays) {
  if (!oemHasEAcute()) GTEST_SKIP() << "OEM code page " << GetOEMCP();
  // The byte 0x82 is é on the disk, and é in a directory's name comes
  // back as 0x82.
  ASSERT_TRUE(createEmpty(narrow(dir.path) + "\\CAF\x82.TXT").ok());
  EXPECT_TRUE(fileExists(dir / L"CAF\u00e9.TXT"));
  ASSERT_TRUE(CreateDirectoryW((dir / L"caf\u00e9").c_str(), nullptr));
  ASSERT_TRUE(SetCurrentDirectoryW((dir / L"caf\u00e9").c_str()));
  loadDrives();
  const std::optional<std::vector<std::string>> here = currentDirectory(currentDrive());
  ASSERT_TRUE(here.has_value());
  ASSERT_FALSE(here->empty());
  EXPECT_EQ(here->back(), "caf\x82");
}

TEST_F(HostWindows, CharactersOutsideTheOemCodePageAreCarriedWhole) {
  // A CJK name, one a best fit would turn into another letter where the
  // page lacks it, a character beyond 16 bits, and the escape byte itself
  // followed by what an escape would hold.
  const std::wstring names[] = {L"\u6570\u636e.txt", L"\u0142\u00f3d\u017a", L"\U0001F600",
                                std::wstring(L"a\x10") + L"0041b"};
  for (const std::wstring& name : names) {
    SCOPED_TRACE(narrow(name));
    const std::string bytes = bytesOf(name);
    EXPECT_EQ(wideOf(bytes), name);
    EXPECT_EQ(bytes.find('?'), std::string::npos);
  }
  EXPECT_TRUE(holdsEscapedCharacter(bytesOf(L"\u6570")));
  EXPECT_FALSE(holdsEscapedCharacter("NOTE.TXT"));
  EXPECT_FALSE(
      holdsEscapedCharacter("A\x10"
                            "12"));  // too short for one

  // The host gets the name whole: the file is made under it.
  ASSERT_TRUE(createEmpty(bytesOf(dir / L"\u6570\u636e.txt")).ok());
  EXPECT_TRUE(fileExists(dir / L"\u6570\u636e.txt"));
}

TEST_F(HostWindows, DrivesAndCurrentDirectoriesAreTheSystems) {
  ASSERT_TRUE(SetCurrentDirectoryW(dir.path.c_str()));
  ASSERT_TRUE(loadDrives().ok());
  const char drive = currentDrive();
  EXPECT_EQ(drive, static_cast<char>(towupper(dir.path[0])));
  EXPECT_TRUE(driveExists(drive));
  EXPECT_TRUE(driveExists(static_cast<char>(drive - 'A' + 'a')));

  // The current drive's directory, as the host spells its components.
  std::vector<std::string> expected;
  std::wstring rest = dir.path.substr(3);
  for (std::size_t at = 0; at <= rest.size();) {
    std::size_t end = rest.find(L'\\', at);
    if (end == std::wstring::npos) end = rest.size();
    if (end > at) expected.push_back(narrow(rest.substr(at, end - at)));
    at = end + 1;
  }
  EXPECT_EQ(currentDirectory(drive), expected);

  // Another drive's current directory comes from its "=X:" entry.
  char other = 0;
  for (char letter = 'Z'; letter > 'A' && other == 0; --letter) {
    if (letter != drive && driveExists(letter)) other = letter;
  }
  if (other != 0) {
    // The system does not look at the disk for it.
    const std::wstring directory = std::wstring{static_cast<wchar_t>(other)} + L":\\ELSE\\WHERE";
    const EnvironmentEntry current(std::wstring{L'=', static_cast<wchar_t>(other), L':'},
                                   directory.c_str());
    EXPECT_EQ(currentDirectory(other), (std::vector<std::string>{"ELSE", "WHERE"}));
  }

  // A letter no drive has.
  char missing = 0;
  for (char letter = 'Y'; letter > 'D' && missing == 0; --letter) {
    if (!driveExists(letter)) missing = letter;
  }
  ASSERT_NE(missing, 0);
  EXPECT_EQ(currentDirectory(missing), std::nullopt);
  EXPECT_EQ(resolveName(missing, {"A.TXT"}, 0).status.failure, Failure::unknownUnit);

  // The seam makes the current directory unobtainable.
  setFaultHook(
      [](Call call) { return call == Call::currentDirectory ? Fault{ERROR_NOT_READY} : Fault{}; });
  EXPECT_EQ(currentDirectory(drive), std::nullopt);
}

TEST_F(HostWindows, HostPathsAreNativePathsJoined) {
  ASSERT_TRUE(SetCurrentDirectoryW(dir.path.c_str()));
  loadDrives();
  const char drive = currentDrive();
  const std::string root{drive, ':', '\\'};
  const HostPath rooted = resolveName(drive, {}, 0);
  EXPECT_EQ(rooted.path, root);
  // Spelling is the host's business: names that differ in case reach one
  // file, so the components are joined as they are.
  EXPECT_EQ(resolveName(drive, {"users", "NOTE.TXT"}, 1).path, root + "users\\NOTE.TXT");
  EXPECT_EQ(resolveName(static_cast<char>(drive - 'A' + 'a'), {"A"}, 0).path, root + "A");
  EXPECT_EQ(resolveName(0, {"SERVER", "SHARE", "FILE.TXT"}, 0).path, "\\\\SERVER\\SHARE\\FILE.TXT");
}

TEST(HostWindowsCommandWord, QuotedForTheInterpreterWhenItWouldReadItOtherwise) {
  const std::pair<std::string, std::string> cases[] = {
      {"NOTE.TXT", "NOTE.TXT"},
      {"C:\\DIR\\NOTE.TXT", "C:\\DIR\\NOTE.TXT"},
      {"CAF\x82.TXT", "CAF\x82.TXT"},
      {"", "\"\""},
      {"A B.TXT", "\"A B.TXT\""},
      {"\tNOTE", "\"\tNOTE\""},
      {"A&B", "\"A&B\""},
      {"A|B<C>D^E(F)", "\"A|B<C>D^E(F)\""},
      {"A,B;C=D", "\"A,B;C=D\""},
      // A percent sign opens a variable's name even inside quotes: it
      // stands outside them, with a quote right after it.
      {"50%OS%", "\"50\"%\"OS\"%\"\""},
      // Backslashes just before a quote the word puts in are doubled.
      {".\\%1", "\".\\\\\"%\"1\""},
      // A double quote would end the interpreter's quoting: the
      // interpreter sees none, every byte it reads outside quotes escaped.
      {"A\"&B", "^\"A^\"\\^\"^\"^&B^\""},
  };
  for (const auto& [name, word] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(commandWord(name), word);
  }
}

// The interpreter and the command line it is started with, seen by the
// tests' companion program standing in for it.
class HostWindowsInterpreter : public HostWindows {
 protected:
  std::wstring log() const { return dir / L"LOG.TXT"; }
  void SetUp() override {
    HostWindows::SetUp();
    SetEnvironmentVariableW(L"VRIX_COMPANION_LOG", log().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"VRIX_COMPANION_LOG", nullptr);
    HostWindows::TearDown();
  }
  std::string logged() const { return fileExists(log()) ? getFile(log()) : std::string{}; }
};

TEST_F(HostWindowsInterpreter, CommandLineIsSlashCAndTheCommandUnchanged) {
  const std::string interpreter = narrow(companionProgram());
  const std::pair<std::string, std::string> cases[] = {
      {"a  b \"q\" ", " /C a  b \"q\" "},
      // One that begins with a quote, blanks aside, stands inside one pair
      // more, which the system's interpreter takes off again.
      {"\"C:\\a b\\ed.exe\" \"x&y\"", " /C \"\"C:\\a b\\ed.exe\" \"x&y\"\""},
      {" \t\"q\"", " /C \" \t\"q\"\""},
      {"", ""},  // interactive
  };
  for (const auto& [command, tail] : cases) {
    SCOPED_TRACE(command);
    DeleteFileW(log().c_str());
    ASSERT_TRUE(runInterpreter(interpreter, command).ok());
    // The run is over when the call returns: the log is there.
    EXPECT_EQ(logged(), "VRIX_TEST_COMPANION.EXE:" + tail + "\n");
  }
}

TEST_F(HostWindowsInterpreter, CommandBytesFromOxEightyUpThroughTheOemCodePage) {
  if (!oemHasEAcute()) GTEST_SKIP() << "OEM code page " << GetOEMCP();
  ASSERT_TRUE(runInterpreter(narrow(companionProgram()), "caf\x82").ok());
  EXPECT_EQ(logged(), "VRIX_TEST_COMPANION.EXE: /C caf\u00e9\n");
}

TEST_F(HostWindowsInterpreter, CommandsGetCharactersOutsideTheOemCodePageWhole) {
  ASSERT_TRUE(
      runInterpreter(narrow(companionProgram()), bytesOf(L"\u0436\u0443\u043a \u6570")).ok());
  EXPECT_EQ(logged(), "VRIX_TEST_COMPANION.EXE: /C \u0436\u0443\u043a \u6570\n");
}

TEST_F(HostWindowsInterpreter, TheSystemsInterpreterRunsTheCommand) {
  const EnvironmentEntry comspec(L"ComSpec", L"C:\\windows\\system32\\cmd.exe");
  ASSERT_TRUE(SetCurrentDirectoryW(dir.path.c_str()));
  ASSERT_TRUE(runInterpreter(commandInterpreter(), "echo one two>OUT.TXT").ok());
  EXPECT_EQ(getFile(dir / L"OUT.TXT"), "one two\r\n");
}

TEST_F(HostWindowsInterpreter, InterpreterIsComspecWhateverItsCaseElseCommandComOnTheCurrentDrive) {
  {
    const EnvironmentEntry comspec(L"COMSPEC", nullptr);
    const EnvironmentEntry lower(L"comspec", L"X:\\SHELL.EXE");
    EXPECT_EQ(commandInterpreter(), "X:\\SHELL.EXE");
  }
  const EnvironmentEntry none(L"COMSPEC", nullptr);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.path.c_str()));
  loadDrives();
  EXPECT_EQ(commandInterpreter(), (std::string{currentDrive(), ':'} + "\\COMMAND.COM"));
}

TEST_F(HostWindowsInterpreter, StartFailuresReadAsNoMemoryOnlyForLackOfMemory) {
  const Status missing = runInterpreter(narrow(dir / L"NOSHELL.EXE"), "x");
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.failure, Failure::noMemory);

  const std::pair<DWORD, bool> injected[] = {
      {ERROR_NOT_ENOUGH_MEMORY, true},
      {ERROR_OUTOFMEMORY, true},
      {ERROR_ACCESS_DENIED, false},
      {ERROR_BAD_EXE_FORMAT, false},
  };
  for (const auto& [code, memory] : injected) {
    SCOPED_TRACE(code);
    setFaultHook([code = code](Call call) {
      return call == Call::spawn ? Fault{static_cast<int>(code)} : Fault{};
    });
    const Status status = runInterpreter(narrow(companionProgram()), "x");
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.failure == Failure::noMemory, memory);
  }
  EXPECT_EQ(logged(), "");  // nothing started
}

TEST_F(HostWindowsInterpreter, FailedWaitStillWaitsForTheCommand) {
  setFaultHook(
      [](Call call) { return call == Call::wait ? Fault{ERROR_INVALID_HANDLE} : Fault{}; });
  EXPECT_FALSE(runInterpreter(narrow(companionProgram()), "late").ok());
  EXPECT_EQ(logged(), "VRIX_TEST_COMPANION.EXE: /C late\n");
}

}  // namespace
}  // namespace vrix::host
