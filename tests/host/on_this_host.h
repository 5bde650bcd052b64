// What the tests of the host contract need to say the same thing on every
// host: a host error code for each kind of failure they inject, the
// questions they ask of a handle, and the ways the hosts differ on purpose.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>

#include <cerrno>
#endif

#include "host/host.h"

namespace vrix::host::on_this_host {

// A host's own codes, one for each kind of failure a test answers with.
#ifdef _WIN32
inline constexpr int kNoHandle = ERROR_TOO_MANY_OPEN_FILES;
inline constexpr int kReadOnlyMedium = ERROR_WRITE_PROTECT;
inline constexpr int kDeviceFailure = ERROR_GEN_FAILURE;
inline constexpr int kDiskFull = ERROR_DISK_FULL;
inline constexpr int kOverQuota = 1295;  // a disk quota used up
inline constexpr int kAccessDenied = ERROR_ACCESS_DENIED;
inline constexpr int kCannotPlace = ERROR_NEGATIVE_SEEK;
// No call of this host is interrupted; a case that answers so is asked
// at a later attempt of a write, which this host never makes.
inline constexpr int kInterrupted = ERROR_OPERATION_ABORTED;
// What the host answers an open of a directory with.
inline constexpr int kDirectoryRefused = ERROR_ACCESS_DENIED;
#else
inline constexpr int kNoHandle = EMFILE;
inline constexpr int kReadOnlyMedium = EROFS;
inline constexpr int kDeviceFailure = EIO;
inline constexpr int kDiskFull = ENOSPC;
inline constexpr int kOverQuota = EDQUOT;
inline constexpr int kAccessDenied = EACCES;
inline constexpr int kCannotPlace = ESPIPE;
inline constexpr int kInterrupted = EINTR;
inline constexpr int kDirectoryRefused = EISDIR;
#endif

// Whether the handle still stands for an open file.
inline bool isOpen(Handle handle) {
#ifdef _WIN32
  DWORD flags = 0;
  return GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(handle)), &flags) != 0;
#else
  return ::fcntl(handle, F_GETFD) != -1;
#endif
}

// Whether the commands the program runs would get the handle.
inline bool handedOnToCommands(Handle handle) {
#ifdef _WIN32
  DWORD flags = 0;
  GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(handle)), &flags);
  return (flags & HANDLE_FLAG_INHERIT) != 0;
#else
  return (::fcntl(handle, F_GETFD) & FD_CLOEXEC) == 0;
#endif
}

// The POSIX host asks the fault seam at every attempt of a call: it goes on
// itself after an interrupted system call and after a write the host took
// in part, and the seam can answer for each of those attempts. The Windows
// host has neither to go on from (no call of it is interrupted, and its
// writes loop only past the largest transfer), so it asks once for each
// operation; a seam answer meant for a later attempt never comes there.
#ifdef _WIN32
inline constexpr bool kSeamAskedAtEveryAttempt = false;
#else
inline constexpr bool kSeamAskedAtEveryAttempt = true;
#endif

// The POSIX host learns a file's identity on the way as it opens it (the
// status it asks for anyway holds it); the Windows host asks for it only
// when identityOf is called, as its open has no such answer at hand.
#ifdef _WIN32
inline constexpr bool kOpenLearnsTheIdentity = false;
#else
inline constexpr bool kOpenLearnsTheIdentity = true;
#endif

}  // namespace vrix::host::on_this_host
