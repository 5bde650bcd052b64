// The text operations the launcher builds its names and commands with.
#pragma once

#include <string_view>

#include "channels/text_value.h"
#include "termination/error.h"

namespace vrix {

// The two texts joined; raises 5 when the result would be longer than a
// text value may be.
Text join(std::string_view first, std::string_view second,
          SourcePlace where = SourcePlace::current());

// The text without its trailing, or leading, blanks (0x20 only).
Text withoutTrailingBlanks(std::string_view text);
Text withoutLeadingBlanks(std::string_view text);

}  // namespace vrix
