// Files by handle: open, create, read, write, position and close.
//
// Each operation asks the fault seam once before it touches the host, so a
// test can fail any one of them with a chosen Win32 error and nothing
// happens (but for a close, which lets the handle go whatever the answer).
//
// Every open shares reading and writing with other opens, as a DOS open in
// compatibility mode does; a file another program holds without sharing
// answers with a sharing violation. Such a file is often held for a moment
// only (a virus scanner or an indexer reading it, an editor saving it), so
// an open tries it again for a short while before it reports the refusal.
// No handle is inheritable, so commands the program runs never see its
// files.
#include <windows.h>

#include <algorithm>

#include "host/fault_seam.h"
#include "host/host.h"
#include "host/internal/file_length.h"
#include "host/internal/text_windows.h"
#include "host/trace.h"

namespace vrix::host {
namespace {

constexpr DWORD kShared = FILE_SHARE_READ | FILE_SHARE_WRITE;
// One transfer call moves at most this much; the loops go on from there.
constexpr std::size_t kLargestTransfer = 1U << 30;

// How long an open tries a file that another program holds without
// sharing, and the pauses between its tries: short at first, for the
// holders that let go at once, then longer.
constexpr ULONGLONG kBusyWaitMilliseconds = 1000;
constexpr DWORD kFirstPauseMilliseconds = 10;
constexpr DWORD kLongestPauseMilliseconds = 100;

Status failed(DWORD code) {
  const int number = static_cast<int>(code);
  return Status{classify(number), number};
}

Status failed(int code) { return Status{classify(code), code}; }

DWORD rightsOf(Access access) {
  switch (access) {
    case Access::readOnly: return GENERIC_READ;
    case Access::writeOnly: return GENERIC_WRITE;
    case Access::readWrite: return GENERIC_READ | GENERIC_WRITE;
  }
  return GENERIC_READ;
}

// The console is one device to the program; the host has one name for its
// input and another for its output, and opens "CON" for only one of them.
std::wstring hostNameOf(const std::string& path, Access access) {
  if (path == devicePath(Device::console)) {
    return access == Access::readOnly ? L"CONIN$" : L"CONOUT$";
  }
  return wideOf(path);
}

Positioned seek(Handle handle, std::int64_t offset, DWORD method) {
  if (Fault fault = injectedFault(Call::seek); fault.error != 0) {
    return Positioned{failed(fault.error), 0};
  }
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER at{};
  if (!SetFilePointerEx(nativeHandle(handle), distance, &at, method)) {
    return Positioned{failed(GetLastError()), 0};
  }
  return Positioned{Status{}, static_cast<std::int64_t>(at.QuadPart)};
}

DWORD chunk(std::size_t left) { return static_cast<DWORD>(std::min(left, kLargestTransfer)); }

bool busy(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }

struct HostOpen {
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD code = NO_ERROR;  // why not, when there is no file
};

// OPEN_EXISTING: an open never makes or shortens a file. A directory is
// refused with ERROR_ACCESS_DENIED by the host itself.
HostOpen openOnce(const std::wstring& name, DWORD rights) {
  HANDLE file = CreateFileW(name.c_str(), rights, kShared, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  return HostOpen{file, file == INVALID_HANDLE_VALUE ? GetLastError() : NO_ERROR};
}

// Each open waits for a held file on its own: a later open of the same
// file (the appending pass's after the scan's) may well find it let go
// within its own wait. Only an open that falls back to another access
// right after such a wait reports at once, so that a file held for good is
// reported after one wait, not one for each access.
HostOpen openWhenFree(const std::string& path, const std::wstring& name, DWORD rights,
                      WhenHeld whenHeld) {
  HostOpen opened = openOnce(name, rights);
  if (!busy(opened.code) || whenHeld == WhenHeld::reportAtOnce) return opened;
  trace([&] { return "open: " + traceText(path) + " is held elsewhere: trying it again"; });
  const ULONGLONG start = GetTickCount64();
  DWORD pause = kFirstPauseMilliseconds;
  for (ULONGLONG waited = 0; waited < kBusyWaitMilliseconds; waited = GetTickCount64() - start) {
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, kBusyWaitMilliseconds - waited)));
    pause = std::min(pause * 2, kLongestPauseMilliseconds);
    opened = openOnce(name, rights);
    if (!busy(opened.code)) return opened;
  }
  return opened;
}

}  // namespace

Opened openExisting(const std::string& path, Access access, WhenHeld whenHeld) {
  if (Fault fault = injectedFault(Call::open); fault.error != 0) {
    return Opened{failed(fault.error), -1, false, {}};
  }
  const HostOpen opened = openWhenFree(path, hostNameOf(path, access), rightsOf(access), whenHeld);
  if (opened.file == INVALID_HANDLE_VALUE) return Opened{failed(opened.code), -1, false, {}};
  HANDLE file = opened.file;
  const DWORD type = GetFileType(file);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    return Opened{failed(code), -1, false, {}};
  }
  return Opened{Status{}, handleOf(file), type == FILE_TYPE_CHAR, {}};
}

Status createEmpty(const std::string& path) {
  if (Fault fault = injectedFault(Call::create); fault.error != 0) return failed(fault.error);
  // OPEN_ALWAYS, not CREATE_ALWAYS: should the file have appeared since the
  // caller looked, it keeps its bytes.
  HANDLE file = CreateFileW(wideOf(path).c_str(), GENERIC_WRITE, kShared, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failed(GetLastError());
  if (!CloseHandle(file)) return failed(GetLastError());
  return Status{};
}

Transferred readBytes(Handle handle, void* into, std::size_t size) {
  if (Fault fault = injectedFault(Call::read); fault.error != 0) {
    return Transferred{failed(fault.error), 0};
  }
  auto* bytes = static_cast<unsigned char*>(into);
  std::size_t got = 0;
  while (got < size) {
    DWORD n = 0;
    if (!ReadFile(nativeHandle(handle), bytes + got, chunk(size - got), &n, nullptr)) {
      const DWORD code = GetLastError();
      // The writer of a pipe has gone: that is its end of file.
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;
      // A short count means end of file to the caller, so bytes read before
      // a failure are not handed on as if the file ended there.
      return Transferred{failed(code), 0};
    }
    if (n == 0) break;  // end of file: the short count says so
    got += n;
  }
  return Transferred{Status{}, got};
}

Transferred readSome(Handle handle, void* into, std::size_t size) {
  return readBytes(handle, into, size);
}

Transferred writeBytes(Handle handle, const void* from, std::size_t size) {
  Fault fault = injectedFault(Call::write);
  if (fault.error != 0) return Transferred{failed(fault.error), 0};
  // A short count from the seam: the host takes that many bytes (they really
  // reach the file) and refuses the rest.
  std::size_t limit = size;
  if (fault.shortCount >= 0 && static_cast<unsigned long long>(fault.shortCount) < size) {
    limit = static_cast<std::size_t>(fault.shortCount);
  }

  const auto* bytes = static_cast<const unsigned char*>(from);
  std::size_t taken = 0;
  while (taken < limit) {
    DWORD n = 0;
    if (!WriteFile(nativeHandle(handle), bytes + taken, chunk(limit - taken), &n, nullptr)) {
      // Refused after taking some bytes: a short write, which the count
      // tells the caller. Refused before taking any: a failure.
      if (taken > 0) break;
      return Transferred{failed(GetLastError()), 0};
    }
    if (n == 0) break;  // the host takes nothing more without saying why
    taken += n;
  }
  return Transferred{Status{}, taken};
}

Positioned seekTo(Handle handle, std::int64_t offset) { return seek(handle, offset, FILE_BEGIN); }

Positioned seekToEnd(Handle handle) { return seek(handle, 0, FILE_END); }

Positioned currentPosition(Handle handle) { return seek(handle, 0, FILE_CURRENT); }

ReadAt readBytesAt(Handle handle, std::int64_t offset, void* into, std::size_t size) {
  const Positioned at = seekTo(handle, offset);
  if (!at.status.ok()) return ReadAt{at.status, {}};
  return ReadAt{Status{}, readBytes(handle, into, size)};
}

Positioned fileLengthOf(Handle handle) { return lengthBySeeking(handle); }

Status setFileLength(Handle handle, std::int64_t length) {
  if (Fault fault = injectedFault(Call::truncate); fault.error != 0) return failed(fault.error);
  // The end of the file is set where the position stands: the position is
  // moved there for it and put back after.
  const Positioned was = currentPosition(handle);
  if (!was.status.ok()) return was.status;
  const Positioned at = seekTo(handle, length);
  if (!at.status.ok()) return at.status;
  const bool cut = SetEndOfFile(nativeHandle(handle)) != 0;
  const DWORD code = cut ? NO_ERROR : GetLastError();
  const Positioned back = seekTo(handle, was.offset);
  if (!cut) return failed(code);
  return back.status;
}

Status closeHandle(Handle handle) {
  Fault fault = injectedFault(Call::close);
  // The handle is gone whatever the result, an injected failure included:
  // the caller never uses it again, so keeping it open would only leak it.
  const bool closed = CloseHandle(nativeHandle(handle)) != 0;
  const DWORD code = closed ? NO_ERROR : GetLastError();
  if (fault.error != 0) return failed(fault.error);
  if (!closed) return failed(code);
  return Status{};
}

Status setUntranslated(Handle) {
  // Transfers by handle are untranslated on this host already: a console
  // handle takes and gives bytes, with no line-end or end-of-file rules.
  if (Fault fault = injectedFault(Call::untranslated); fault.error != 0) {
    return failed(fault.error);
  }
  return Status{};
}

}  // namespace vrix::host
