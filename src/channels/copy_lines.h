// Copying the lines of one channel to another, for the appending pass.
#pragma once

#include <string_view>

#include "channels/text_value.h"
#include "termination/error.h"

namespace vrix {

// Told of each line read, and whether it was copied; for the trace.
using LineSeen = void (*)(std::string_view line, bool copied);

// Reads every line of the Input channel `from`, as readLine does, up to the
// end of its data (tested after each line, as atEndOfFile does, so at least
// one line is read), and writes each line longer than one byte to `to`, as
// writeLine does. Whether any line was written. Raises as readLine and
// writeLine do: 62 when `from` has no byte left at all.
bool copyLines(int from, int to, LineSeen seen = nullptr,
               SourcePlace where = SourcePlace::current());

}  // namespace vrix
