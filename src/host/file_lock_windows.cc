// The target lock: an exclusive byte-range lock, through a handle of the
// program's own, on a range far beyond any data.
//
// Byte-range locks belong to the open file that the handle names, not to
// one handle of it, so the lock stays while the program's duplicate is
// open, after the channel that was duplicated has closed. The range is the
// last but one byte a file can have: no program reads or writes there, so
// the lock never meets a companion's own locks on the file's data, nor its
// transfers.
#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "host/fault_seam.h"
#include "host/held_locks.h"
#include "host/host.h"
#include "host/text_windows.h"
#include "host/trace.h"

namespace vrix::host {
namespace {

constexpr DWORD kRangeOffsetLow = 0xFFFFFFFEU;
constexpr DWORD kRangeOffsetHigh = 0xFFFFFFFFU;
constexpr DWORD kRangeLength = 1;

// The identity each held lock was recorded under, by the lock's handle, so
// that letting it go takes back that very entry: asked again, wine can
// give another volume serial number for the same file while drives come
// and go.
std::vector<std::pair<Handle, FileIdentity>>& recorded() {
  static std::vector<std::pair<Handle, FileIdentity>> locks;
  return locks;
}

Status failed(DWORD code) {
  const int number = static_cast<int>(code);
  return Status{classify(number), number};
}

OVERLAPPED rangeStart() {
  OVERLAPPED range{};
  range.Offset = kRangeOffsetLow;
  range.OffsetHigh = kRangeOffsetHigh;
  return range;
}

bool lockRange(HANDLE file, DWORD flags) {
  OVERLAPPED range = rangeStart();
  return LockFileEx(file, flags, 0, kRangeLength, 0, &range) != 0;
}

}  // namespace

FileLock lockFile(Handle handle, const FileIdentity& known) {
  FileLock lock;
  const FileIdentity identity = known.known ? known : identityOf(handle);
  if (Fault fault = injectedFault(Call::lock); fault.error != 0) {
    lock.status = Status{classify(fault.error), fault.error};
    return lock;
  }
  // Not inheritable: no command the program runs holds the lock.
  HANDLE self = GetCurrentProcess();
  HANDLE own = nullptr;
  if (!DuplicateHandle(self, nativeHandle(handle), self, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    lock.status = failed(GetLastError());
    return lock;
  }
  if (!lockRange(own, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) {
    const DWORD code = GetLastError();
    // Anything but another holder: a device, or a file system without
    // locks (ERROR_NOT_SUPPORTED, ERROR_INVALID_FUNCTION, ...).
    if (code != ERROR_LOCK_VIOLATION) {
      CloseHandle(own);
      lock.status = failed(code);
      return lock;
    }
    // Held, and by a run that started this one: it waits for this run, so
    // waiting for it would never end. (An entry handed down by a run that
    // has ended since holds nothing, and the lock was free above.)
    if (heldByCaller(identity)) {
      CloseHandle(own);
      lock.callerHolds = true;
      lock.status = Status{Failure::sharingViolation, ERROR_POSSIBLE_DEADLOCK};
      return lock;
    }
    lock.waited = true;
    trace("lock: another run holds the target: waiting for it");
    if (!lockRange(own, LOCKFILE_EXCLUSIVE_LOCK)) {
      const DWORD waitCode = GetLastError();
      CloseHandle(own);
      lock.status = failed(waitCode);
      return lock;
    }
  }
  lock.handle = handleOf(own);
  lock.held = true;
  recordHeld(identity, true);
  recorded().emplace_back(lock.handle, identity);
  return lock;
}

void unlockFile(FileLock& lock) {
  if (!lock.held) return;
  HANDLE own = nativeHandle(lock.handle);
  auto& locks = recorded();
  const auto entry = std::find_if(locks.begin(), locks.end(),
                                  [&](const auto& held) { return held.first == lock.handle; });
  if (entry != locks.end()) {
    recordHeld(entry->second, false);
    locks.erase(entry);
  }
  OVERLAPPED range = rangeStart();
  UnlockFileEx(own, 0, kRangeLength, 0, &range);
  CloseHandle(own);
  lock = FileLock{};
}

}  // namespace vrix::host
