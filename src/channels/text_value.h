// Text values: byte strings in which any byte may stand, NUL included.
#pragma once

#include <cstddef>
#include <string>

namespace vrix {

using Text = std::string;

// The longest text value, in bytes.
inline constexpr std::size_t kMaxTextLength = 32767;

}  // namespace vrix
