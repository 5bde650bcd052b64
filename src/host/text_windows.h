// What the Windows host files share: the program's bytes as the host's
// wide text, and the program's handles as the host's.
//
// The program works in bytes, as it would on DOS; the host names files and
// commands in UTF-16. Bytes below 0x80 are ASCII either way; bytes from
// 0x80 up stand for the characters of the console's OEM code page, both
// ways, so a name typed with an accented letter reaches the file system as
// that letter.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host.h"

namespace vrix::host {

std::wstring wideOf(std::string_view bytes);

// Characters the OEM code page has no byte for become '?', which no file
// name may hold.
std::string bytesOf(std::wstring_view wide);

// Windows documents its kernel handles as safe to truncate to 32 bits and
// sign-extend back, so the program's int handle holds one unchanged and
// INVALID_HANDLE_VALUE stays -1.
inline HANDLE nativeHandle(Handle handle) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
}
inline Handle handleOf(HANDLE native) {
  return static_cast<Handle>(reinterpret_cast<std::intptr_t>(native));
}

}  // namespace vrix::host
