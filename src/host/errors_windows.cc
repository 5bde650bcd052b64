// Sorting Win32 error codes into the kinds of failure the program tells
// apart; the layers above turn a kind into an error, one table for each
// operation.
#include <windows.h>

#include <string>

#include "host/host.h"

namespace vrix::host {
namespace {

// A user's disk quota used up; missing from some SDK headers.
constexpr DWORD kDiskQuotaExceeded = 1295;

}  // namespace

Failure classify(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND: return Failure::fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY: return Failure::pathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES: return Failure::noHandle;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_ACCESS: return Failure::accessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_BUFFER_EXCEEDED:
    case ERROR_DRIVE_LOCKED:
    case ERROR_BUSY: return Failure::sharingViolation;
    case ERROR_WRITE_PROTECT: return Failure::readOnlyMedium;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded:
    case ERROR_FILE_TOO_LARGE:
    // No room in the directory for a new entry: what a creation meets
    // where DOS would find the directory full.
    case ERROR_CANNOT_MAKE: return Failure::diskFull;
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE: return Failure::deviceIo;
    case ERROR_BAD_UNIT:
    case ERROR_INVALID_DRIVE:
    case ERROR_DEV_NOT_EXIST: return Failure::unknownUnit;
    case ERROR_NOT_READY: return Failure::notReady;
    case ERROR_NOT_DOS_DISK:
    case ERROR_WRONG_DISK:
    case ERROR_UNRECOGNIZED_MEDIA: return Failure::unknownMedium;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return Failure::noMemory;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW: return Failure::nameTooLong;
    default: return Failure::other;
  }
}

std::string failureText(int code) {
  char text[256] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string words(text, length);
  while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == ' ')) {
    words.pop_back();
  }
  return words + " (error " + std::to_string(code) + ")";
}

}  // namespace vrix::host
