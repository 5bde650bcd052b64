// The appending pass: the companion program, then the blank line, the
// appendix lines and the marker behind the target file's data.
#pragma once

#include "channels/text_value.h"
#include "launcher/run_target.h"

namespace vrix {

// Runs the companion program on the target, then appends to the target a
// line of one blank, every appendix line longer than one byte and, when at
// least one was copied and the marker is not blank, the marker line;
// nothing at all when the file open for appending has its marker by then
// (asked by the scan's rule, through that open file).
void appendPass(const Text& homePrefix, const RunTarget& target, const Text& appendixName,
                const Text& marker);

}  // namespace vrix
