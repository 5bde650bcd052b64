#include "host/text_windows.h"

#include <algorithm>
#include <climits>

namespace vrix::host {

std::wstring wideOf(std::string_view bytes) {
  if (bytes.empty()) return {};
  // Names and commands are short; a longer run is cut rather than wrapped.
  const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  const UINT page = GetOEMCP();
  const int length = MultiByteToWideChar(page, 0, bytes.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(page, 0, bytes.data(), size, wide.data(), length);
  return wide;
}

std::string bytesOf(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
  const UINT page = GetOEMCP();
  const int length = WideCharToMultiByte(page, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(page, 0, wide.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

}  // namespace vrix::host
