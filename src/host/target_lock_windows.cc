// The target lock on Windows: a named mutex of the session (Local\), one
// for each target path, the directory as the system finally names it and
// the whole path upper-cased as the file system compares names. A mutex is no handle on the target,
// so a companion opens, shares, replaces or deletes the target as it would without this program;
// the system lets the mutex go when the process ends, whichever way.
#include <windows.h>

#include <string>

#include "host/fault_seam.h"
#include "host/internal/lock_primitives.h"
#include "host/internal/text_windows.h"

namespace vrix::host {
namespace {

Status failed(DWORD code) {
  const int number = static_cast<int>(code);
  return Status{classify(number), number};
}

std::string utf8Of(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), size,
                        nullptr, nullptr);
  }
  return bytes;
}

// The directory as the system finally names it (links, junctions and
// substituted drives resolved), or as given when it cannot say.
std::wstring resolvedDirectory(const std::wstring& directory) {
  HANDLE handle =
      CreateFileW(directory.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return directory;
  wchar_t final[MAX_PATH * 4];
  const DWORD length = GetFinalPathNameByHandleW(handle, final, MAX_PATH * 4, FILE_NAME_NORMALIZED);
  CloseHandle(handle);
  if (length == 0 || length >= MAX_PATH * 4) return directory;
  return std::wstring(final, length);
}

// Asks the seam for one attempt of a lock step: 0, or the error it meets.
DWORD injected() { return static_cast<DWORD>(injectedFault(Call::lock).error); }

}  // namespace

LockName lockNameOf(const std::string& hostPath) {
  const std::wstring path = wideOf(hostPath);
  const std::size_t slash = path.find_last_of(L"\\/");
  std::wstring name = path;
  if (slash != std::wstring::npos) {
    std::wstring last = path.substr(slash + 1);
    // An existing file by the name it is stored under, not a short name.
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      last = found.cFileName;
      FindClose(search);
    }
    const std::wstring directory = path.substr(0, slash == 2 ? 3 : slash);
    const std::wstring resolved = resolvedDirectory(directory);
    name = resolved + (resolved.empty() || resolved.back() == L'\\' ? L"" : L"\\") + last;
  }
  if (!name.empty()) CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  LockName named;
  named.identity = utf8Of(name);
  named.folded = true;
  return named;
}

LockStep openLockMeans(const std::string& key, LockMeans& means) {
  releaseLockMeans(means);
  const std::string place = "Local\\vrix-lock-" + key;
  if (const DWORD code = injected(); code != 0) return LockStep{failed(code), "the mutex " + place};
  // Not inheritable: no command the program runs holds the lock.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, wideOf(place).c_str());
  if (mutex == nullptr) return LockStep{failed(GetLastError()), "the mutex " + place};
  means.place = place;
  means.held = mutex;
  return LockStep{};
}

LockAttempt tryLockMeans(LockMeans& means) {
  if (const DWORD code = injected(); code != 0) return LockAttempt{Attempt::failed, failed(code)};
  switch (WaitForSingleObject(means.held, 0)) {
    // Left by a run that ended holding it: free now, and this run's.
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: return LockAttempt{Attempt::taken, {}};
    case WAIT_TIMEOUT: return LockAttempt{Attempt::busy, {}};
    default: return LockAttempt{Attempt::failed, failed(GetLastError())};
  }
}

LockAttempt waitLockMeans(LockMeans& means, std::chrono::milliseconds bound) {
  // The seam stands for the clock here: WAIT_TIMEOUT is the bound passing.
  if (const auto code = static_cast<DWORD>(injectedFault(Call::lockWait).error); code != 0) {
    if (code == WAIT_TIMEOUT) return LockAttempt{Attempt::busy, {}};
    return LockAttempt{Attempt::failed, failed(code)};
  }
  switch (WaitForSingleObject(means.held, static_cast<DWORD>(bound.count()))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: return LockAttempt{Attempt::taken, {}};
    case WAIT_TIMEOUT: return LockAttempt{Attempt::busy, {}};
    default: return LockAttempt{Attempt::failed, failed(GetLastError())};
  }
}

// The mutex's handle is all it takes; there is nothing to spare.
void keepLockMeans(LockMeans& means) { means.taken = true; }

// The mutex goes with its last handle: nothing is left behind.
void releaseLockMeans(LockMeans& means) {
  if (means.held != nullptr) {
    if (means.taken) ReleaseMutex(means.held);
    CloseHandle(means.held);
  }
  means = LockMeans{};
}

// The system does not tell a mutex's owner.
bool tellsLockHolders() { return false; }

Holding holdsLockMeans(const LockMeans&, long long) { return Holding::cannotTell; }

}  // namespace vrix::host
