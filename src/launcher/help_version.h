// The two questions a command tail can put to the program itself instead of
// naming a target: its usage and its version.
#pragma once

#include <string_view>

namespace vrix {

// The program's version, as the build names it.
inline constexpr std::string_view kVersion = VRIX_VERSION;

// What the program writes on standard output for a tail that is only
// "--help" or only "--version", blanks around it aside: the usage, or
// "vrix VERSION" and a line end. Empty for every other tail, which names a
// target as ever.
std::string_view helpOrVersion(std::string_view commandTail);

}  // namespace vrix
