// The command tail: the target file name as the caller typed it.
#pragma once

#include <string_view>

#include "channels/text_value.h"

namespace vrix {

// The longest tail the program accepts, in bytes.
inline constexpr std::size_t kMaxTailLength = 126;

// The tail normalised: leading blanks skipped, cut at the first CR or NUL,
// a to z folded to capitals, every other byte (inner and trailing blanks
// included) kept.
Text normaliseTail(std::string_view tail);

// The tail as the caller wrote it, blanks trimmed as the tail rules trim
// them (leading and trailing blanks gone, cut at the first CR or NUL) but
// nothing folded: how the caller itself names a file.
std::string_view tailAsWritten(std::string_view tail);

}  // namespace vrix
