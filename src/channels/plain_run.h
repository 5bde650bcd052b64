// Runs of plain bytes: the bytes a line keeps as they are, up to the first
// that ends a line or the data or is dropped.
#pragma once

namespace vrix {

// Where the run of plain bytes from `from` ends, before `end`: the first
// carriage return, line feed or NUL byte, or on a file (not a `device`)
// the first 0x1A.
const unsigned char* plainRunEnd(const unsigned char* from, const unsigned char* end, bool device);

}  // namespace vrix
