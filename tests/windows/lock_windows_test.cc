// The target lock on Windows, between processes: a second run waits for
// the first, a run started by a command of the first does not, an entry
// of VRIX_LOCKED that names no run above counts for nothing, the target is
// never held, and a lock that cannot be taken says why. The other run is
// this test program itself, started as the lock's helper (below).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "host/fault_seam.h"
#include "host/host.h"
#include "host/internal/held_locks.h"
#include "host/target_lock.h"
#include "windows/windows_support.h"

namespace vrix::host {
namespace {

using support::EnvironmentEntry;
using support::fileExists;
using support::getFile;
using support::narrow;
using support::putFile;
using support::testProgram;
using support::WindowsRun;
using support::WindowsTempDir;

constexpr const wchar_t* kHelperTarget = L"VRIX_TEST_LOCK";
constexpr const wchar_t* kHelperReport = L"VRIX_TEST_LOCK_REPORT";
// A helper whose lock never comes ends at this point all the same, so a
// fault shows as a report instead of a test that never ends.
constexpr DWORD kHelperPatienceMilliseconds = 30 * 1000;

std::wstring environmentValue(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = GetEnvironmentVariableW(name, value, 4096);
  return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring{};
}

void writeReport(const std::string& line) { putFile(environmentValue(kHelperReport), line + "\n"); }

DWORD WINAPI giveUp(void*) {
  Sleep(kHelperPatienceMilliseconds);
  writeReport("still waiting");
  ExitProcess(3);
}

// What the helper got: "outcome=N locked=...", where locked is the
// VRIX_LOCKED entry it was started with.
std::string reportOf(const TargetLock& lock) {
  const char* locked = std::getenv(kHeldLocksVariable);
  return "outcome=" + std::to_string(static_cast<int>(lock.outcome)) +
         " locked=" + (locked != nullptr ? locked : "");
}

// This process's VRIX_LOCKED item for `lock`.
std::string ownEntry(const TargetLock& lock) {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const unsigned long long start =
      (static_cast<unsigned long long>(created.dwHighDateTime) << 32U) | created.dwLowDateTime;
  return lock.key + ":" + std::to_string(GetCurrentProcessId()) + ":" + std::to_string(start);
}

std::string outcome(LockOutcome value) {
  return "outcome=" + std::to_string(static_cast<int>(value));
}

// Started with VRIX_TEST_LOCK naming a file, this program is the other run
// of these tests: before any test starts it takes the lock on that file as
// a run does, writes what it got to the file VRIX_TEST_LOCK_REPORT names,
// lets the lock go and ends.
[[maybe_unused]] const bool kRanAsHelper = [] {
  const std::wstring target = environmentValue(kHelperTarget);
  if (target.empty()) return false;
  CreateThread(nullptr, 0, giveUp, nullptr, 0, nullptr);
  TargetLock lock = lockTarget(narrow(target));
  writeReport(reportOf(lock));
  unlockTarget(lock);
  ExitProcess(0);
}();

class HostWindowsLock : public ::testing::Test {
 protected:
  WindowsTempDir dir;
  std::wstring target = dir / L"NOTE.TXT";
  std::wstring report = dir / L"REPORT.TXT";
  std::wstring trace = dir / L"TRACE.TXT";

  void SetUp() override { putFile(target, "Hello\r\n"); }
  void TearDown() override { setFaultHook({}); }

  [[nodiscard]] std::string reported() const {
    return fileExists(report) ? getFile(report) : "no report";
  }

  // Runs the helper beside this process while this one holds the lock,
  // with `environment` added, until it says it waits; then lets the lock
  // go and gives what the helper got.
  std::string helperWaitingFor(TargetLock& lock, std::vector<std::wstring> environment) {
    environment.push_back(std::wstring(kHelperTarget) + L"=" + target);
    environment.push_back(std::wstring(kHelperReport) + L"=" + report);
    environment.push_back(L"VRIX_TRACE=" + trace);
    support::WindowsResult helper;
    std::string trouble;
    std::thread second([&] {
      try {
        helper = support::runWindows(WindowsRun{testProgram(), L"", {}, environment});
      } catch (const std::exception& e) {
        trouble = e.what();
      }
    });
    const auto waits = [&] {
      return fileExists(trace) &&
             getFile(trace).find("lock: another run holds the target: waiting for it\n") !=
                 std::string::npos;
    };
    for (int i = 0; i < 600 && !waits(); ++i) Sleep(50);
    const bool waited = waits() && !fileExists(report);
    unlockTarget(lock);
    second.join();
    if (!trouble.empty()) return trouble;
    return (waited ? "waited, " : "did not wait, ") + reported();
  }
};

TEST_F(HostWindowsLock, SecondRunWaitsUntilTheFirstLetsGo) {
  TargetLock lock = lockTarget(narrow(target));
  ASSERT_EQ(lock.outcome, LockOutcome::taken) << lock.status.code;
  EXPECT_EQ(heldLocksValue(), ownEntry(lock));
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(lock.means.held, &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0U);  // no command holds it

  // Nothing holds the target: it is opened without sharing, replaced and
  // deleted while the lock is held.
  HANDLE alone = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(alone, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(alone);
  const std::wstring saved = dir / L"NOTE.NEW";
  putFile(saved, "Howdy\r\n");
  EXPECT_TRUE(MoveFileExW(saved.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
      << GetLastError();
  EXPECT_TRUE(DeleteFileW(target.c_str())) << GetLastError();

  EXPECT_EQ(helperWaitingFor(lock, {}),
            "waited, " + outcome(LockOutcome::takenAfterWaiting) + " locked=\n");
  EXPECT_EQ(lock.means.held, nullptr);
  EXPECT_EQ(heldLocksValue(), "");
}

TEST_F(HostWindowsLock, OneLockForEverySpellingOfTheTarget) {
  TargetLock lock = lockTarget(narrow(dir / L"note.txt"));
  ASSERT_EQ(lock.outcome, LockOutcome::taken) << lock.status.code;
  EXPECT_EQ(helperWaitingFor(lock, {}),
            "waited, " + outcome(LockOutcome::takenAfterWaiting) + " locked=\n");
}

TEST_F(HostWindowsLock, RunStartedByACommandOfTheHolderDoesNotWaitForIt) {
  TargetLock lock = lockTarget(narrow(target));
  ASSERT_EQ(lock.outcome, LockOutcome::taken) << lock.status.code;

  // The command is the helper, started the way every command is; an entry
  // of the program's own, spelled in another case, gives way to the locks
  // for it and is there again afterwards.
  const EnvironmentEntry own(L"vrix_locked", L"1:2");
  const EnvironmentEntry helperTarget(kHelperTarget, target.c_str());
  const EnvironmentEntry helperReport(kHelperReport, report.c_str());
  ASSERT_TRUE(runInterpreter(narrow(testProgram()), "").ok());
  EXPECT_EQ(reported(), outcome(LockOutcome::callerHolds) + " locked=" + ownEntry(lock) + "\n");
  wchar_t after[64];
  ASSERT_EQ(GetEnvironmentVariableW(L"VRIX_LOCKED", after, 64), 3U);
  EXPECT_EQ(std::wstring(after), L"1:2");
  unlockTarget(lock);
}

// Entries for the lock that name no run above the helper: a process that
// is not its ancestor, one that has ended, this process under another
// start (an id given anew), and text of no form. The helper waits.
TEST_F(HostWindowsLock, EntriesNamingNoRunAboveCountForNothing) {
  TargetLock lock = lockTarget(narrow(target));
  ASSERT_EQ(lock.outcome, LockOutcome::taken) << lock.status.code;
  const std::string& key = lock.key;
  const std::string self = std::to_string(GetCurrentProcessId());
  const std::string forged =
      key + ":4:1;" + key + ":999999:1;" + key + ":" + self + ":7;" + key + ";" + key + ":x:y";
  EXPECT_EQ(helperWaitingFor(lock, {L"VRIX_LOCKED=" + support::widen(forged)}),
            "waited, " + outcome(LockOutcome::takenAfterWaiting) + " locked=" + forged + "\n");
}

// A run never goes on without the lock: a step that fails says why, and
// nothing is recorded for the commands.
TEST_F(HostWindowsLock, ALockStepThatFailsSaysWhy) {
  setFaultHook([](Call call) { return call == Call::lock ? Fault{ERROR_NOT_SUPPORTED} : Fault{}; });
  TargetLock refused = lockTarget(narrow(target));
  setFaultHook({});
  EXPECT_EQ(refused.outcome, LockOutcome::failed);
  EXPECT_EQ(refused.status.code, static_cast<int>(ERROR_NOT_SUPPORTED));
  EXPECT_NE(refused.about.find("vrix-lock-"), std::string::npos) << refused.about;
  EXPECT_EQ(refused.means.held, nullptr);
  EXPECT_TRUE(refused.key.empty());
  EXPECT_EQ(heldLocksValue(), "");
  unlockTarget(refused);
}

}  // namespace
}  // namespace vrix::host
