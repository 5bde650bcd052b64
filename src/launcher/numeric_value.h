// The numeric value of a settings field, as the skip switch is read.
#pragma once

#include <string_view>

#include "termination/error.h"

namespace vrix {

// The number written at the start of `text` as a 64-bit real; whatever
// follows it is ignored, and a text that does not start with a number
// gives 0. Raises 6 ("Overflow") for a magnitude beyond the largest finite
// real or a radix number wider than 32 bits (or negated), and 13 ("Type
// mismatch") for a type mark that the number does not fit.
double numericValue(std::string_view text, SourcePlace where = SourcePlace::current());

}  // namespace vrix
