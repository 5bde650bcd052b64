// Whole runs of the Windows build, started from a raw command line on a
// drive letter of the test's own: the report bytes, the field and line
// rules, the scan, the append, the command tail, the drives and the
// interpreter as Windows has them.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "windows/windows_support.h"

namespace vrix::support {
namespace {

const std::string kMarker = "-- MARK --";
const std::string kSignature = "Regards,\r\nSomeone\r\n";
const std::string kSigned = " \r\n" + kSignature + kMarker + "\r\n";

// The system's own interpreter, as COMSPEC names it where the tests run;
// empty when there is none.
std::wstring systemInterpreter() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"COMSPEC", path, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

struct Settings {
  std::string appendixFile = "\\HOME\\SIG.TXT";
  std::string preCommand = "\\HOME\\PRE.EXE";
  std::string skipSwitch = "0";
  std::string markerLine = kMarker;
};

// One drive: the locator naming \HOME\, the settings, the companion as
// HOME\KOB.EXE and as the pre-command HOME\PRE.EXE (both log what they
// are given to LOG.TXT), and an appendix of two lines. Runs start in the
// drive's root.
struct Box {
  LetterDrive drive;

  [[nodiscard]] bool ready() const { return drive.letter != 0; }
  [[nodiscard]] std::wstring at(std::wstring_view relative) const { return drive.path(relative); }
  void put(std::wstring_view relative, std::string_view bytes) const {
    putFile(at(relative), bytes);
  }
  [[nodiscard]] std::string get(std::wstring_view relative) const { return getFile(at(relative)); }
  [[nodiscard]] bool exists(std::wstring_view relative) const { return fileExists(at(relative)); }

  void setUp(const Settings& settings = {}) const {
    put(L"vrix.cfg", "\\HOME\\\r\n");
    putSettings(settings);
    put(L"HOME\\SIG.TXT", kSignature);
    CopyFileW(companionProgram().c_str(), at(L"HOME\\KOB.EXE").c_str(), FALSE);
    CopyFileW(companionProgram().c_str(), at(L"HOME\\PRE.EXE").c_str(), FALSE);
  }
  void putSettings(const Settings& settings) const {
    const std::string fields[11] = {"one",
                                    "two",
                                    "three",
                                    "four",
                                    "five",
                                    settings.appendixFile,
                                    settings.preCommand,
                                    settings.skipSwitch,
                                    "nine",
                                    "ten",
                                    settings.markerLine};
    std::string text;
    for (const std::string& field : fields) text += "\"" + field + "\"\r\n";
    put(L"HOME\\config.kob", text);
  }
  // What the logging programs wrote, a line each: "PRE.EXE: NOTE.TXT".
  [[nodiscard]] std::string log() const { return exists(L"LOG.TXT") ? get(L"LOG.TXT") : ""; }
  void clearLog() const { DeleteFileW(at(L"LOG.TXT").c_str()); }

  [[nodiscard]] WindowsResult run(const std::wstring& tail,
                                  std::vector<std::wstring> environment = {}) const {
    return runIn(L"", tail, std::move(environment));
  }
  // A run whose working directory is `relative` on the drive.
  [[nodiscard]] WindowsResult runIn(std::wstring_view relative, const std::wstring& tail,
                                    std::vector<std::wstring> environment = {}) const {
    environment.push_back(L"VRIX_COMPANION_LOG=" + at(L"LOG.TXT"));
    return runWindows(WindowsRun{{}, tail, at(relative), environment});
  }
  // Every file below the drive's root with its bytes, the log aside.
  [[nodiscard]] std::map<std::wstring, std::string> tree() const {
    std::map<std::wstring, std::string> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(at(L""), ignored)) {
      if (entry.is_regular_file() && entry.path().filename() != L"LOG.TXT") {
        files[entry.path().wstring()] = getFile(entry.path().wstring());
      }
    }
    return files;
  }
};

// Whether `output` is exactly one report of `message`, with a location of
// the right form.
bool isReport(const std::string& output, const std::string& message) {
  static const std::regex form(
      "\r\n(.*) in module VRIX     at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
  std::smatch match;
  return std::regex_match(output, match, form) && match[1] == message;
}

class WindowsRuns : public ::testing::Test {
 protected:
  Box box;
  void SetUp() override {
    if (!box.ready()) GTEST_SKIP() << "no drive letter can be mapped on this host";
    box.setUp();
  }
};

TEST_F(WindowsRuns, MainJobRunsBothProgramsAndSignsOnce) {
  box.put(L"NOTE.TXT", "Hello\r\n");
  WindowsResult result = box.run(L" note.txt");
  EXPECT_EQ(result.status, 0U);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(box.get(L"NOTE.TXT"), "Hello\r\n" + kSigned);
  EXPECT_EQ(box.log(), "PRE.EXE: .\\note.txt\nKOB.EXE: .\\note.txt\n");

  // The marker is there now: only the pre-command runs.
  box.clearLog();
  result = box.run(L" note.txt");
  EXPECT_EQ(result.status, 0U);
  EXPECT_EQ(box.get(L"NOTE.TXT"), "Hello\r\n" + kSigned);
  EXPECT_EQ(box.log(), "PRE.EXE: .\\note.txt\n");
}

// The caller's own file is the target whatever its name; a name of no file
// that the DOS rules refuse runs nothing.
TEST_F(WindowsRuns, TheCallersFileIsTheTarget) {
  box.put(L"invitation to all.txt", "Dear all,\r\n");
  WindowsResult result = box.run(L" invitation to all.txt");
  EXPECT_EQ(result.status, 0U) << result.output;
  EXPECT_EQ(box.get(L"invitation to all.txt"), "Dear all,\r\n" + kSigned);
  EXPECT_EQ(box.log(),
            "PRE.EXE: \".\\invitation to all.txt\"\nKOB.EXE: \".\\invitation to all.txt\"\n");

  box.clearLog();
  result = box.run(L" letter-to-bob.txt");
  EXPECT_EQ(result.status, 255U);
  EXPECT_NE(result.output.find("Bad file name"), std::string::npos) << result.output;
  EXPECT_EQ(box.log(), "");
  EXPECT_FALSE(fileExists(box.at(L"letter-to-bob.txt")));
}

TEST_F(WindowsRuns, ADirectoryNamedAsWrittenIsRefusedBeforeAnyCommand) {
  // Fitted to 8.3 the name would make MYDIRECT.ORY beside it.
  CreateDirectoryW(box.at(L"mydirectory").c_str(), nullptr);
  const auto before = box.tree();
  const WindowsResult result = box.run(L" mydirectory");
  EXPECT_EQ(result.status, 255U);
  EXPECT_TRUE(isReport(result.output, "Path/File access error")) << result.output;
  EXPECT_EQ(box.log(), "");
  EXPECT_EQ(box.tree(), before);
  EXPECT_FALSE(fileExists(box.at(L"MYDIRECT.ORY")));
}

TEST_F(WindowsRuns, AFailingPreCommandEndsTheRunSilently) {
  const std::wstring system = systemInterpreter();
  ASSERT_FALSE(system.empty());
  Settings settings;
  settings.preCommand = "exit 3";
  box.putSettings(settings);
  box.put(L"NOTE.TXT", "Hello\r\n");
  const WindowsResult result = box.run(L" note.txt", {L"COMSPEC=" + system});
  EXPECT_EQ(result.status, 255U);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(box.log(), "");  // the companion never ran
  EXPECT_EQ(box.get(L"NOTE.TXT"), "Hello\r\n");
}

TEST_F(WindowsRuns, AppendixLinesAndTheTargetsEndOfFileMark) {
  struct Case {
    const char* what;
    std::string appendix;
    std::string target;
    std::string after;
  };
  const std::string mark = kMarker + "\r\n";
  const Case cases[] = {
      {"empty and one-byte lines skipped", "first\r\n\r\nx\r\nab\r\n", "Hello\r\n",
       "Hello\r\n \r\nfirst\r\nab\r\n" + mark},
      {"only short lines: no marker", "\r\nx\r\n", "Hello\r\n", "Hello\r\n \r\n"},
      {"line-feed-only lines are one line", "one\ntwo\n", "Hello\r\n",
       "Hello\r\n \r\none\ntwo\n\r\n" + mark},
      {"nothing after the appendix's end-of-file mark",
       "alpha\r\n\x1A"
       "beta\r\n",
       "Hello\r\n", "Hello\r\n \r\nalpha\r\n" + mark},
      {"written over the target's end-of-file mark", "alpha\r\n", "abc\r\n\x1Axy",
       "abc\r\n \r\nalpha\r\n" + mark},
      {"a missing target is created", "alpha\r\n", "", " \r\nalpha\r\n" + mark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box.put(L"HOME\\SIG.TXT", c.appendix);
    if (c.target.empty()) {
      DeleteFileW(box.at(L"NOTE.TXT").c_str());
    } else {
      box.put(L"NOTE.TXT", c.target);
    }
    const WindowsResult result = box.run(L" note.txt");
    EXPECT_EQ(result.status, 0U);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(box.get(L"NOTE.TXT"), c.after);
  }
}

TEST_F(WindowsRuns, MarkerScanLooksBehindTheLastLineFeeds) {
  struct Case {
    const char* what;
    std::string target;
    std::string marker;
    bool found;
  };
  const Case cases[] = {
      {"nine bytes x CR LF MARK CR LF", "x\r\nMARK\r\n", "MARK", true},
      {"two-byte marker as the last line", "abc\r\nZZ\r\n", "ZZ", false},
      {"marker on the fifth line from the end",
       "top\r\nMARK\r\nline1\r\nline2\r\nline3\r\nline4\r\n", "MARK", false},
      {"marker on the fourth line from the end", "top\r\nMARK\r\nline2\r\nline3\r\nline4\r\n",
       "MARK", true},
      {"line that begins with the marker", "x\r\nMARKER and more\r\n", "MARK", true},
      {"marker in another case", "x\r\nmark\r\nend\r\n", "MARK", false},
      {"marker after a leading blank", "x\r\n MARK\r\nend\r\n", "MARK", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings settings;
    settings.markerLine = c.marker;
    box.putSettings(settings);
    box.put(L"NOTE.TXT", c.target);
    box.clearLog();
    const WindowsResult result = box.run(L" NOTE.TXT");
    EXPECT_EQ(result.status, 0U) << result.output;
    EXPECT_EQ(box.log().find("KOB.EXE") == std::string::npos, c.found);
    EXPECT_EQ(box.get(L"NOTE.TXT") == c.target, c.found);
  }
}

TEST_F(WindowsRuns, NonZeroSkipSwitchEndsRightAfterTheSettings) {
  const std::pair<std::string, bool> cases[] = {
      {"1", true}, {"&H1", true}, {"5abc", true}, {"0", false}, {"no", false}, {"", false},
  };
  for (const auto& [skip, stops] : cases) {
    SCOPED_TRACE(skip);
    Settings settings;
    settings.skipSwitch = skip;
    box.putSettings(settings);
    box.put(L"NOTE.TXT", "Hello\r\n");
    box.clearLog();
    const WindowsResult result = box.run(L" note.txt");
    EXPECT_EQ(result.status, 0U);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(box.log().empty(), stops);
    EXPECT_EQ(box.get(L"NOTE.TXT") == "Hello\r\n", stops);
  }
}

TEST_F(WindowsRuns, SettingsFieldsByTheFieldRules) {
  // Several fields to a line, blanks around them, a quoted one holding a
  // comma and keeping its blanks.
  box.put(L"HOME\\config.kob",
          "one,two,  three\t ,four\r\nfive\r\n\\HOME\\SIG.TXT, \\HOME\\PRE.EXE ,0,nine\r\nten\r\n"
          "\" end, here \"\r\n");
  box.put(L"NOTE.TXT", "Hello\r\n");
  WindowsResult result = box.run(L" note.txt");
  EXPECT_EQ(result.status, 0U);
  EXPECT_EQ(box.get(L"NOTE.TXT"), "Hello\r\n \r\n" + kSignature + " end, here \r\n");

  // Line feeds alone join the lines: eleven fields are not there.
  box.put(L"HOME\\config.kob", "1\n2\n3\n4\n5\n\\HOME\\SIG.TXT\n\\HOME\\PRE.EXE\n0\n9\n10\nM\n");
  result = box.run(L" note.txt");
  EXPECT_EQ(result.status, 255U);
  EXPECT_TRUE(isReport(result.output, "Input past end of file")) << result.output;
}

TEST_F(WindowsRuns, FatalErrorsReportOnStandardOutputAndEndWith255) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::wstring tail;
    std::vector<std::wstring> environment;
    std::string message;
    std::string target;  // NOTE.TXT afterwards
  };
  const Box& b = box;
  const Case cases[] = {
      {"appendix missing, after the target is open",
       [&] { DeleteFileW(b.at(L"HOME\\SIG.TXT").c_str()); },
       L" note.txt",
       {},
       "File not found",
       "Hello\r\n"},
      {"appendix empty: nothing of the block is written",
       [&] { b.put(L"HOME\\SIG.TXT", ""); },
       L" note.txt",
       {},
       "Input past end of file",
       "Hello\r\n"},
      {"appendix is the target",
       [&] {
         Settings settings;
         settings.appendixFile = "note.txt";
         b.putSettings(settings);
       },
       L" NOTE.TXT",
       {},
       "File already open",
       "Hello\r\n"},
      {"home directory missing",
       [&] { b.put(L"vrix.cfg", "\\NOHOME\\\r\n"); },
       L" note.txt",
       {},
       "Path not found",
       "Hello\r\n"},
      {"interpreter missing",
       [] {},
       L" note.txt",
       {L"COMSPEC=\\NONE.EXE"},
       "Illegal function call",
       "Hello\r\n"},
      {"a tab begins the target name", [] {}, L" \"\tnote.txt\"", {}, "Bad file name", "Hello\r\n"},
      {"a target name too long for the scan",
       [] {},
       L" " + std::wstring(9, L'A') + L".TXT",
       {},
       "Bad file name",
       "Hello\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box.setUp();
    box.put(L"NOTE.TXT", "Hello\r\n");
    c.arrange();
    const WindowsResult result = box.run(c.tail, c.environment);
    EXPECT_EQ(result.status, 255U);
    EXPECT_TRUE(isReport(result.output, c.message)) << result.output;
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(box.get(L"NOTE.TXT"), c.target);
  }
}

TEST_F(WindowsRuns, ReportOfTheWorkedExampleByteForByte) {
  DeleteFileW(box.at(L"vrix.cfg").c_str());
  const WindowsResult result = box.run(L" note.txt");
  EXPECT_EQ(result.status, 255U);
  // Standard output is a file: the report alone, no key prompt.
  const std::string head = "\r\nFile not found in module VRIX     at address ";
  ASSERT_EQ(result.output.size(), head.size() + 11);
  EXPECT_EQ(result.output.substr(0, head.size()), head);
  EXPECT_TRUE(std::regex_match(result.output.substr(head.size()),
                               std::regex("[0-9A-F]{4}:[0-9A-F]{4}\r\n")));
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(box.log(), "");
}

// How many times the trace tells of an open that found its file held
// elsewhere and tried it again.
std::size_t busyOpens(const std::string& trace) {
  std::size_t count = 0;
  for (std::size_t at = trace.find(" is held elsewhere: trying it again\n");
       at != std::string::npos; at = trace.find(" is held elsewhere: trying it again\n", at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(WindowsRuns, TargetHeldWithoutSharingIsPermissionDenied) {
  box.put(L"NOTE.TXT", "Hello\r\n");
  HANDLE held = CreateFileW(box.at(L"NOTE.TXT").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const WindowsResult result = box.run(L" note.txt", {L"VRIX_TRACE=" + box.at(L"TRACE.TXT")});
  CloseHandle(held);
  EXPECT_EQ(result.status, 255U);
  EXPECT_TRUE(isReport(result.output, "Permission denied")) << result.output;
  EXPECT_EQ(box.get(L"NOTE.TXT"), "Hello\r\n");
  // The file was tried again for a while once; the other accesses the
  // open falls back to right after were asked without a wait of their own.
  EXPECT_EQ(busyOpens(box.get(L"TRACE.TXT")), 1U) << box.get(L"TRACE.TXT");
}

TEST_F(WindowsRuns, TargetLetGoWhileTheRunTriesItAgainIsSigned) {
  box.put(L"NOTE.TXT", "Hello\r\n");
  HANDLE held = CreateFileW(box.at(L"NOTE.TXT").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::wstring trace = box.at(L"TRACE.TXT");
  WindowsResult result;
  std::thread run([&] { result = box.run(L" note.txt", {L"VRIX_TRACE=" + trace}); });
  // The holder lets go as soon as the run has found the file held.
  const auto refused = [&] { return fileExists(trace) && busyOpens(getFile(trace)) > 0; };
  for (int i = 0; i < 600 && !refused(); ++i) Sleep(10);
  CloseHandle(held);
  run.join();
  EXPECT_TRUE(refused());
  EXPECT_EQ(result.status, 0U) << result.output;
  EXPECT_EQ(box.get(L"NOTE.TXT"), "Hello\r\n" + kSigned);
  EXPECT_EQ(box.log(), "PRE.EXE: .\\note.txt\nKOB.EXE: .\\note.txt\n");
}

// While the companion runs, the run holds its lock on nothing of the
// target's: the companion opens the target to read or to read and write,
// sharing reading, or alone, saves over it by a move, or deletes it,
// and the block lands once after its work.
TEST_F(WindowsRuns, CompanionWorksOnTheTargetFreelyWhileTheLockIsHeld) {
  struct Case {
    std::wstring how;
    std::string after;  // the target before the block
  };
  const std::vector<Case> cases = {
      {L"read", "Hello\r\n"},
      {L"readwrite", "Hello\r\n"},
      {L"alone", "Hello\r\nEdited\r\n"},
      {L"replace", "Replaced\r\n"},
      {L"delete", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.how));
    box.clearLog();
    box.put(L"NOTE.TXT", "Hello\r\n");
    const WindowsResult result = box.run(L" note.txt", {L"VRIX_COMPANION_WORK=" + c.how});
    EXPECT_EQ(result.status, 0U) << result.output;
    EXPECT_EQ(box.log(), "PRE.EXE: .\\note.txt\n" + narrow(c.how) + ": 0\nKOB.EXE: .\\note.txt\n");
    EXPECT_EQ(box.get(L"NOTE.TXT"), c.after + kSigned);
  }
}

TEST_F(WindowsRuns, EachOpenWaitsItsOwnTimeForAFileHeldElsewhere) {
  // Held for reading only: the scan's open waits for it, gives up and falls
  // back to reading; the appending pass's open, later, waits again, and the
  // holder lets go within that wait.
  box.put(L"NOTE.TXT", "Hello\r\n");
  HANDLE held = CreateFileW(box.at(L"NOTE.TXT").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::wstring trace = box.at(L"TRACE.TXT");
  WindowsResult result;
  std::atomic<bool> ended{false};
  std::thread run([&] {
    result = box.run(L" note.txt", {L"VRIX_TRACE=" + trace});
    ended = true;
  });
  const auto waits = [&] { return fileExists(trace) ? busyOpens(getFile(trace)) : 0; };
  while (!ended && waits() < 2) Sleep(10);
  CloseHandle(held);
  run.join();
  EXPECT_EQ(waits(), 2U) << getFile(trace);
  EXPECT_EQ(result.status, 0U) << result.output;
  EXPECT_EQ(box.get(L"NOTE.TXT"), "Hello\r\n" + kSigned);
  // The trace says that the scan took reading only, and why.
  EXPECT_NE(getFile(trace).find(
                "for Binary on channel 3: the caller's host file: opened for reading only: "
                "another program holds the file ("),
            std::string::npos)
      << getFile(trace);
}

TEST_F(WindowsRuns, CommandLineIsReadByTheSystemsRulesAndItsArgumentsJoined) {
  struct Case {
    std::wstring tail;
    std::wstring file;  // the target, as the file system shows it
    std::string named;  // what both commands are handed for it
  };
  std::vector<Case> cases = {
      // No blank after the program's quoted name: still its first argument.
      {L"note.txt", L"NOTE.TXT", ".\\NOTE.TXT"},
      {L"   NoTe.TxT   ", L"NOTE.TXT", ".\\NOTE.TXT"},
      // Two arguments, joined behind one blank each: one name.
      {L" a  b.txt", L"A B.TXT", "\".\\A B.TXT\""},
      // Double quotes group and are dropped, wherever they stand.
      {L" \"a  b.txt\"", L"A  B.TXT", "\".\\A  B.TXT\""},
      {L" no\"te.t\"xt", L"NOTE.TXT", ".\\NOTE.TXT"},
      // A send hook's "%1": the whole path, quoted.
      {L" \"" + box.at(L"SUB\\NOTE.TXT") + L"\"", L"SUB\\NOTE.TXT", ".\\SUB\\NOTE.TXT"},
  };
  const UINT page = GetOEMCP();
  if (page == 437 || page == 850 || page == 858) {
    // Only a to z fold: the accented letter reaches the names as it is.
    cases.push_back({L" caf\u00e9.txt", L"CAF\u00e9.TXT", ".\\CAF\u00c9.TXT"});
    cases.back().named = ".\\CAF\u00e9.TXT";
  }
  CreateDirectoryW(box.at(L"SUB").c_str(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.tail));
    box.clearLog();
    DeleteFileW(box.at(c.file).c_str());
    const WindowsResult result = box.run(c.tail);
    EXPECT_EQ(result.status, 0U);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(box.log(), "PRE.EXE: " + c.named + "\nKOB.EXE: " + c.named + "\n");
    ASSERT_TRUE(box.exists(c.file));
    EXPECT_EQ(box.get(c.file), kSigned);
  }
}

// What each program started saw, in the order they ran: the file it was
// started from and its arguments by the C runtime's and by the system's
// rules (the companion's log under VRIX_COMPANION_ARGS).
struct Started {
  std::string program;
  std::vector<std::string> runtime;
  std::vector<std::string> system;
};

std::vector<Started> startedFrom(const std::string& log) {
  std::vector<Started> started;
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    at = end == std::string::npos ? log.size() : end + 1;
    const std::size_t colon = line.find(':');
    const std::string kind = line.substr(0, colon);
    const std::string value = line.substr(colon + 1);
    if (kind == "module") started.push_back({value, {}, {}});
    if (started.empty()) continue;
    if (kind == "runtime") started.back().runtime.push_back(value);
    if (kind == "system") started.back().system.push_back(value);
  }
  return started;
}

TEST_F(WindowsRuns, CompanionAndTargetReachTheProgramsWholeThroughTheInterpreter) {
  // The system's interpreter, as users have it.
  const std::wstring system = systemInterpreter();
  ASSERT_FALSE(system.empty());
  struct Case {
    std::wstring home;    // the home directory, below the drive's root
    std::wstring target;  // the caller's file, in the working directory
  };
  const Case cases[] = {
      {L"HOME", L"note.txt"},     {L"MY VRIX", L"a b.txt"}, {L"R&D", L"x&y (1).txt"},
      {L"50%OS%", L"50%OS%.txt"}, {L"HOME", L"100%.txt"},   {L"HOME", L"%1.txt"},
      {L"HOME", L"a^b!c!.txt"},
  };
  const std::wstring args = box.at(L"ARGS.TXT");
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.home + L" " + c.target));
    box.put(L"vrix.cfg", "\\" + narrow(c.home) + "\\\r\n");
    if (c.home != L"HOME") {
      box.put(c.home + L"\\config.kob", box.get(L"HOME\\config.kob"));
      CopyFileW(companionProgram().c_str(), box.at(c.home + L"\\KOB.EXE").c_str(), FALSE);
    }
    box.put(c.target, "Hello\r\n");
    DeleteFileW(args.c_str());
    const WindowsResult result =
        box.run(L" " + c.target, {L"COMSPEC=" + system, L"VRIX_COMPANION_ARGS=" + args});
    EXPECT_EQ(result.status, 0U) << result.output;
    EXPECT_EQ(box.get(c.target), "Hello\r\n" + kSigned);
    const std::vector<Started> started =
        fileExists(args) ? startedFrom(getFile(args)) : std::vector<Started>{};
    ASSERT_EQ(started.size(), 2U) << (fileExists(args) ? getFile(args) : "");
    const std::vector<std::string> named = {".\\" + narrow(c.target)};
    EXPECT_EQ(started[0].program, narrow(box.at(L"HOME\\PRE.EXE")));
    EXPECT_EQ(started[1].program, narrow(box.at(c.home + L"\\KOB.EXE")));
    for (const Started& program : started) {
      EXPECT_EQ(program.runtime, named);
    }
    EXPECT_EQ(started[0].system, named);
    // The system's rules read a program's own name up to its second quote,
    // which a percent sign in the companion's path puts before its end.
    if (c.home.find(L'%') == std::wstring::npos) {
      EXPECT_EQ(started[1].system, named);
    }
  }
}

TEST_F(WindowsRuns, CommandsGetTheFileTheProgramOpensNotTheNameAsTyped) {
  // With no file of that name, "report.text" is a DOS name, which the
  // program fits to REPORT.TEX; given as typed, the system would read the
  // long name, so the commands must get the file the program creates.
  WindowsResult result = box.run(L" report.text");
  EXPECT_EQ(result.status, 0U) << result.output;
  EXPECT_EQ(box.log(), "PRE.EXE: .\\REPORT.TEX\nKOB.EXE: .\\REPORT.TEX\n");
  EXPECT_EQ(box.get(L"REPORT.TEX"), kSigned);
  EXPECT_FALSE(box.exists(L"report.text"));

  // Once the long file is there, it is the caller's file, for the program
  // and the commands alike; REPORT.TEX stays as it is.
  box.put(L"report.text", "Long\r\n");
  box.clearLog();
  result = box.run(L" report.text");
  EXPECT_EQ(result.status, 0U) << result.output;
  EXPECT_EQ(box.log(), "PRE.EXE: .\\report.text\nKOB.EXE: .\\report.text\n");
  EXPECT_EQ(box.get(L"report.text"), "Long\r\n" + kSigned);
  EXPECT_EQ(box.get(L"REPORT.TEX"), kSigned);

  // A file still to be created below another directory than the working
  // one: the whole path, as the program creates it.
  const LetterDrive other;
  ASSERT_NE(other.letter, 0);
  putFile(other.path(L"DIR\\KEEP.TXT"), "");
  box.clearLog();
  const std::wstring letter{other.letter};
  const WindowsResult elsewhere = box.run(L" " + letter + L":\\dir\\note.txt");
  EXPECT_EQ(elsewhere.status, 0U) << elsewhere.output;
  const std::string path = narrow(other.path(L"DIR\\NOTE.TXT"));
  EXPECT_EQ(box.log(), "PRE.EXE: " + path + "\nKOB.EXE: " + path + "\n");
}

// Letters outside the OEM code page: CJK always, Cyrillic where the page
// has no byte for it.
std::vector<std::wstring> foreignNames() {
  std::vector<std::wstring> names = {L"\u6570\u636e"};
  const std::wstring cyrillic = L"\u0436\u0443\u043a";
  BOOL defaulted = FALSE;
  WideCharToMultiByte(GetOEMCP(), WC_NO_BEST_FIT_CHARS, cyrillic.c_str(), -1, nullptr, 0, nullptr,
                      &defaulted);
  if (defaulted) names.insert(names.begin(), cyrillic);
  return names;
}

TEST_F(WindowsRuns, NameTheDosTextCannotHoldIsRefusedBeforeAnyCommandRuns) {
  // The system's interpreter with a pre-command that would list every
  // file a wildcard in place of the letters matches.
  const std::wstring system = systemInterpreter();
  ASSERT_FALSE(system.empty());
  Settings settings;
  settings.preCommand = "dir /b";
  box.putSettings(settings);
  box.put(L"abc.txt", "a\r\n");
  box.put(L"xyz.txt", "x\r\n");
  for (const std::wstring& name : foreignNames()) {
    SCOPED_TRACE(narrow(name));
    const auto before = box.tree();
    const std::wstring trace = box.at(L"TRACE.TXT");
    const WindowsResult result =
        box.run(L" " + name + L".txt", {L"COMSPEC=" + system, L"VRIX_TRACE=" + trace});
    EXPECT_EQ(result.status, 255U);
    EXPECT_TRUE(isReport(result.output, "Bad file name")) << result.output;
    EXPECT_EQ(box.log(), "");
    // The trace says why.
    EXPECT_NE(getFile(trace).find(": a character the DOS text cannot hold: no DOS name\n"),
              std::string::npos);
    DeleteFileW(trace.c_str());
    EXPECT_EQ(box.tree(), before);
  }
}

TEST_F(WindowsRuns, CommandsGetWholeNamesOutsideTheOemCodePage) {
  for (const std::wstring& name : foreignNames()) {
    SCOPED_TRACE(narrow(name));
    // The file lies in a directory of that name, reached from one below
    // it, so the commands get its whole path; neighbours a wildcard in
    // place of the letters would match stay as they are.
    const std::wstring directory = name + L"\\";
    box.put(directory + L"NOTE.TXT", "Hello\r\n");
    box.put(directory + L"SUB\\KEEP.TXT", "");
    box.put(std::wstring(name.size(), L'a') + L"\\NOTE.TXT", "Hello\r\n");
    box.clearLog();
    const WindowsResult result = box.runIn(directory + L"SUB", L" ..\\NOTE.TXT");
    EXPECT_EQ(result.status, 0U) << result.output;
    const std::string path = "\"" + narrow(box.at(directory + L"NOTE.TXT")) + "\"";
    EXPECT_EQ(box.log(), "PRE.EXE: " + path + "\nKOB.EXE: " + path + "\n");
    EXPECT_EQ(box.get(directory + L"NOTE.TXT"), "Hello\r\n" + kSigned);
    EXPECT_EQ(box.get(std::wstring(name.size(), L'a') + L"\\NOTE.TXT"), "Hello\r\n");
  }
}

TEST(WindowsAnswers, HelpAndVersionEndTheirLinesAsTheHostsTextDoes) {
  const WindowsTempDir dir;
  const WindowsResult version = runWindows(WindowsRun{{}, L" --version", dir.path, {}});
  EXPECT_EQ(version.status, 0U);
  EXPECT_EQ(version.output, "vrix " VRIX_VERSION "\r\n");
  // Quoted, the word is the same argument.
  const WindowsResult help = runWindows(WindowsRun{{}, L" \"--help\"", dir.path, {}});
  EXPECT_EQ(help.status, 0U);
  ASSERT_GT(help.output.size(), 2U);
  EXPECT_EQ(help.output.substr(help.output.size() - 2), "\r\n");
  std::size_t lineFeeds = 0;
  for (std::size_t at = 0; at < help.output.size(); ++at) {
    if (help.output[at] != '\n') continue;
    ++lineFeeds;
    EXPECT_TRUE(at > 0 && help.output[at - 1] == '\r') << at;
  }
  EXPECT_GT(lineFeeds, 10U);
  EXPECT_EQ(help.output.find("\r\r"), std::string::npos);
}

TEST_F(WindowsRuns, EmptyTailOnlyStartsTheCompanion) {
  // The settings are never read on this path.
  DeleteFileW(box.at(L"HOME\\config.kob").c_str());
  for (const std::wstring tail : {L"", L"   "}) {
    SCOPED_TRACE(narrow(tail));
    box.clearLog();
    const WindowsResult result = box.run(tail);
    EXPECT_EQ(result.status, 0U);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(box.log(), "KOB.EXE:\n");
  }
}

TEST_F(WindowsRuns, EachDriveKeepsItsOwnCurrentDirectory) {
  const LetterDrive other;
  ASSERT_NE(other.letter, 0);
  putFile(other.path(L"SUB\\NOTE.TXT"), "Hello\r\n");
  const std::wstring letter{other.letter};
  // The system keeps another drive's current directory in "=X:".
  const WindowsResult result =
      box.run(L" " + letter + L":note.txt", {L"=" + letter + L":=" + other.path(L"SUB")});
  EXPECT_EQ(result.status, 0U);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(getFile(other.path(L"SUB\\NOTE.TXT")), "Hello\r\n" + kSigned);
  EXPECT_FALSE(fileExists(other.path(L"NOTE.TXT")));
}

TEST_F(WindowsRuns, InterpreterIsComspecInAnyCaseElseCommandComOfTheCurrentDrive) {
  const std::wstring system = systemInterpreter();
  ASSERT_FALSE(system.empty());
  box.put(L"NOTE.TXT", "Hello\r\n");
  // Written in lower case, the entry is found all the same.
  WindowsResult result = box.run(L" note.txt", {L"comspec=" + system});
  EXPECT_EQ(result.status, 0U);
  EXPECT_EQ(box.log(), "PRE.EXE: .\\note.txt\nKOB.EXE: .\\note.txt\n");

  // Without the entry: \COMMAND.COM of the current drive, here the
  // companion, which shows the command lines it is given.
  CopyFileW(companionProgram().c_str(), box.at(L"COMMAND.COM").c_str(), FALSE);
  box.put(L"NOTE.TXT", "Hello\r\n");
  box.clearLog();
  result = box.run(L" note.txt", {L"COMSPEC", L"VRIX_TRACE=" + box.at(L"TRACE.TXT")});
  EXPECT_EQ(result.status, 0U);
  EXPECT_EQ(box.log(),
            "COMMAND.COM: /C \\HOME\\PRE.EXE .\\note.txt\n"
            "COMMAND.COM: /C .\\HOME\\KOB.EXE .\\note.txt\n");
  // The trace shows the whole command line the interpreter was given.
  const std::string letter = narrow(std::wstring{box.drive.letter});
  EXPECT_NE(box.get(L"TRACE.TXT")
                .find("interpreter command line: \"\\\"" + letter +
                      ":\\\\COMMAND.COM\\\" /C \\\\HOME\\\\PRE.EXE .\\\\note.txt\"\n"),
            std::string::npos)
      << box.get(L"TRACE.TXT");
}

}  // namespace
}  // namespace vrix::support
