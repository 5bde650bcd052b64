#include "host/internal/text_windows.h"

#include <algorithm>
#include <climits>

namespace vrix::host {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The form a character the OEM code page has no byte for takes among the
// program's bytes: the escape byte and the four hexadecimal digits (upper
// case, which the command tail's folding leaves alone) of its UTF-16 unit.
constexpr std::size_t kEscapedLength = 5;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit escaped at `at`, or -1 when no escaped character starts
// there.
int escapedUnit(std::string_view bytes, std::size_t at) {
  if (bytes[at] != kEscapeByte || bytes.size() - at < kEscapedLength) return -1;
  int unit = 0;
  for (std::size_t i = 1; i < kEscapedLength; ++i) {
    const int digit = hexValue(bytes[at + i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

void appendWide(std::string_view bytes, UINT page, std::wstring& wide) {
  if (bytes.empty()) return;
  // Names and commands are short; a longer run is cut rather than wrapped.
  const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  const int length = MultiByteToWideChar(page, 0, bytes.data(), size, nullptr, 0);
  if (length <= 0) return;
  const std::size_t at = wide.size();
  wide.resize(at + static_cast<std::size_t>(length));
  MultiByteToWideChar(page, 0, bytes.data(), size, wide.data() + at, length);
}

// The OEM bytes of `wide`, when every character has its own byte there:
// no default character and no best fit (which would turn a letter into
// another one, "ł" into "l").
bool exactBytes(std::wstring_view wide, UINT page, std::string& bytes) {
  const int size = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
  // The UTF-8 page holds every character and takes neither flag.
  const DWORD flags = page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* asked = page == CP_UTF8 ? nullptr : &defaulted;
  const int length =
      WideCharToMultiByte(page, flags, wide.data(), size, nullptr, 0, nullptr, asked);
  if (length <= 0 || defaulted) return false;
  bytes.resize(static_cast<std::size_t>(length));
  WideCharToMultiByte(page, flags, wide.data(), size, bytes.data(), length, nullptr, nullptr);
  return true;
}

}  // namespace

std::wstring wideOf(std::string_view bytes) {
  const UINT page = GetOEMCP();
  std::wstring wide;
  std::size_t plain = 0;  // where the run of bytes not yet converted begins
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const int unit = escapedUnit(bytes, at);
    if (unit < 0) continue;
    appendWide(bytes.substr(plain, at - plain), page, wide);
    wide.push_back(static_cast<wchar_t>(unit));
    at += kEscapedLength - 1;
    plain = at + 1;
  }
  appendWide(bytes.substr(plain), page, wide);
  return wide;
}

std::string bytesOf(std::wstring_view wide) {
  if (wide.empty()) return {};
  const UINT page = GetOEMCP();
  std::string bytes;
  // Only the escape character itself has the escape byte in the page.
  if (wide.find(static_cast<wchar_t>(kEscapeByte)) == std::wstring_view::npos &&
      exactBytes(wide, page, bytes)) {
    return bytes;
  }
  // One character at a time, each one the page cannot hold (and the escape
  // character itself) escaped.
  bytes.clear();
  std::string one;
  for (const wchar_t c : wide) {
    if (c != static_cast<wchar_t>(kEscapeByte) && exactBytes(std::wstring_view(&c, 1), page, one)) {
      bytes += one;
      continue;
    }
    const auto unit = static_cast<unsigned>(c);
    bytes.push_back(kEscapeByte);
    for (int shift = 12; shift >= 0; shift -= 4)
      bytes.push_back(kHexDigits[(unit >> shift) & 0xFU]);
  }
  return bytes;
}

bool holdsEscapedCharacter(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (escapedUnit(bytes, at) >= 0) return true;
  }
  return false;
}

}  // namespace vrix::host
