// Text values: byte strings in which any byte may stand, NUL included.
#pragma once

#include <cstddef>
#include <string>

namespace vrix {

using Text = std::string;

// The longest text value, in bytes.
inline constexpr std::size_t kMaxTextLength = 32767;

// A letter a to z as its capital; every other byte, those from 0x80 up
// included, unchanged.
inline constexpr char foldToUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace vrix
