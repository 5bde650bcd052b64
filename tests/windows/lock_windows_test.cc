// The target lock on Windows, between two processes: a second run waits
// for the first, a run started by a command of the first does not, and a
// lock that cannot be taken says why. The other run is this test program
// itself, started as the lock's helper (below).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "host/fault_seam.h"
#include "host/held_locks.h"
#include "host/host.h"
#include "host/text_windows.h"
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

// What the helper got: "held=1 waited=0 failure=0 locked=...", where
// locked is the VRIX_LOCKED entry it was started with.
std::string reportOf(const FileLock& lock) {
  const char* locked = std::getenv(kHeldLocksVariable);
  return "held=" + std::to_string(lock.held ? 1 : 0) +
         " waited=" + std::to_string(lock.waited ? 1 : 0) +
         " failure=" + std::to_string(static_cast<int>(lock.status.failure)) +
         " locked=" + (locked != nullptr ? locked : "");
}

// Started with VRIX_TEST_LOCK naming a file, this program is the other run
// of these tests: before any test starts it opens the file, takes the lock
// as a run does, writes what it got to the file VRIX_TEST_LOCK_REPORT
// names, lets the lock go and ends.
[[maybe_unused]] const bool kRanAsHelper = [] {
  const std::wstring target = environmentValue(kHelperTarget);
  if (target.empty()) return false;
  CreateThread(nullptr, 0, giveUp, nullptr, 0, nullptr);
  const Opened opened = openExisting(narrow(target), Access::readOnly);
  if (!opened.status.ok()) {
    writeReport("no open: " + std::to_string(opened.status.code));
    ExitProcess(2);
  }
  FileLock lock = lockFile(opened.handle);
  closeHandle(opened.handle);
  writeReport(reportOf(lock));
  unlockFile(lock);
  ExitProcess(0);
}();

std::string entryOf(const FileIdentity& identity) {
  return std::to_string(identity.volume) + ":" + std::to_string(identity.file);
}

class HostWindowsLock : public ::testing::Test {
 protected:
  WindowsTempDir dir;
  std::wstring target = dir / L"NOTE.TXT";
  std::wstring report = dir / L"REPORT.TXT";

  void SetUp() override { putFile(target, "Hello\r\n"); }
  void TearDown() override { setFaultHook({}); }

  [[nodiscard]] std::string reported() const {
    return fileExists(report) ? getFile(report) : "no report";
  }
  [[nodiscard]] Opened open() const { return openExisting(narrow(target), Access::readWrite); }
};

TEST_F(HostWindowsLock, SecondRunWaitsUntilTheFirstLetsGo) {
  const Opened first = open();
  ASSERT_TRUE(first.status.ok());
  const FileIdentity identity = identityOf(first.handle);
  FileLock lock = lockFile(first.handle);
  ASSERT_TRUE(lock.held) << lock.status.code;
  EXPECT_FALSE(lock.waited);
  EXPECT_NE(lock.handle, first.handle);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(nativeHandle(lock.handle), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0U);  // no command holds it
  EXPECT_EQ(heldLocksValue(), entryOf(identity));
  // The lock is held through a handle of its own: it outlives the channel.
  EXPECT_TRUE(closeHandle(first.handle).ok());

  // Another program's own locks and transfers on the data never meet it.
  HANDLE other =
      CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED start{};
  EXPECT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1U << 20, 0,
                         &start));
  DWORD wrote = 0;
  EXPECT_TRUE(WriteFile(other, "Howdy", 5, &wrote, nullptr));
  EXPECT_TRUE(UnlockFileEx(other, 0, 1U << 20, 0, &start));
  CloseHandle(other);

  const std::wstring trace = dir / L"TRACE.TXT";
  support::WindowsResult helper;
  std::string trouble;
  std::thread second([&] {
    try {
      helper = support::runWindows(
          WindowsRun{testProgram(),
                     L"",
                     {},
                     {std::wstring(kHelperTarget) + L"=" + target,
                      std::wstring(kHelperReport) + L"=" + report, L"VRIX_TRACE=" + trace}});
    } catch (const std::exception& e) {
      trouble = e.what();
    }
  });
  // The second run says in its trace that it waits; it has no lock yet.
  const auto waits = [&] {
    return fileExists(trace) &&
           getFile(trace).find("lock: another run holds the target: waiting for it\n") !=
               std::string::npos;
  };
  for (int i = 0; i < 600 && !waits(); ++i) Sleep(50);
  EXPECT_TRUE(waits());
  EXPECT_FALSE(fileExists(report)) << reported();

  unlockFile(lock);
  EXPECT_FALSE(lock.held);
  EXPECT_EQ(lock.handle, -1);
  EXPECT_EQ(heldLocksValue(), "");
  second.join();
  ASSERT_EQ(trouble, "");
  EXPECT_EQ(helper.status, 0U);
  EXPECT_EQ(reported(), "held=1 waited=1 failure=0 locked=\n");
  EXPECT_EQ(getFile(target), "Howdy\r\n");
}

TEST_F(HostWindowsLock, RunStartedByACommandOfTheHolderDoesNotWaitForIt) {
  const Opened first = open();
  ASSERT_TRUE(first.status.ok());
  const FileIdentity identity = identityOf(first.handle);
  FileLock lock = lockFile(first.handle);
  ASSERT_TRUE(lock.held) << lock.status.code;

  // The command is the helper, started the way every command is; an entry
  // of the program's own, spelled in another case, gives way to the locks
  // for it and is there again afterwards.
  const EnvironmentEntry own(L"vrix_locked", L"1:2");
  const EnvironmentEntry helperTarget(kHelperTarget, target.c_str());
  const EnvironmentEntry helperReport(kHelperReport, report.c_str());
  ASSERT_TRUE(runInterpreter(narrow(testProgram()), "").ok());
  EXPECT_EQ(reported(), "held=0 waited=0 failure=" +
                            std::to_string(static_cast<int>(Failure::sharingViolation)) +
                            " locked=" + entryOf(identity) + "\n");
  wchar_t after[64];
  ASSERT_EQ(GetEnvironmentVariableW(L"VRIX_LOCKED", after, 64), 3U);
  EXPECT_EQ(std::wstring(after), L"1:2");

  unlockFile(lock);
  closeHandle(first.handle);
}

TEST_F(HostWindowsLock, LockNotTakenSaysWhy) {
  const Opened file = open();
  ASSERT_TRUE(file.status.ok());
  setFaultHook([](Call call) { return call == Call::lock ? Fault{ERROR_NOT_SUPPORTED} : Fault{}; });
  FileLock refused = lockFile(file.handle);
  EXPECT_FALSE(refused.held);
  EXPECT_EQ(refused.handle, -1);
  EXPECT_EQ(refused.status.code, static_cast<int>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(heldLocksValue(), "");
  unlockFile(refused);  // left alone
  setFaultHook({});
  closeHandle(file.handle);

  // A device has no locks.
  const Opened null = openExisting(devicePath(Device::null), Access::readWrite);
  ASSERT_TRUE(null.status.ok());
  const FileLock none = lockFile(null.handle);
  EXPECT_FALSE(none.held);
  EXPECT_FALSE(none.status.ok());
  EXPECT_EQ(heldLocksValue(), "");
  closeHandle(null.handle);
}

}  // namespace
}  // namespace vrix::host
