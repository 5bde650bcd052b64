// What the Windows host files share: the program's bytes as the host's
// wide text, and the program's handles as the host's.
//
// The program works in bytes, as it would on DOS; the host names files and
// commands in UTF-16. Bytes below 0x80 are ASCII either way; bytes from
// 0x80 up stand for the characters of the console's OEM code page, both
// ways, so a name typed with an accented letter reaches the file system as
// that letter. A character the page has no byte for (a Cyrillic or a CJK
// letter on most pages) is carried among the bytes in an escaped form of
// its own, so that it reaches the file system and the commands whole; its
// escape byte is one that no DOS name may hold, so such a name never
// passes for a DOS name.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host.h"

namespace vrix::host {

// The byte that begins an escaped character, then four upper-case
// hexadecimal digits of its UTF-16 unit: "\x10" "0436" for U+0436.
inline constexpr char kEscapeByte = '\x10';

std::wstring wideOf(std::string_view bytes);

// Never a substitute: a character the OEM code page has no byte of its own
// for (no default character, no best fit) is escaped.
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
