// The trace: with the environment entry VRIX_TRACE naming a file, one line
// per step of the run is appended to it, so that a silent run can explain
// itself. Without the entry nothing at all happens.
//
// The trace bypasses the fault seam and reports nothing: a trace that
// cannot be written never changes the run.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace vrix::host {

// Reads VRIX_TRACE for the rest of the run, so that each step does not
// look it up again; before this, every call looks it up.
void readTraceSetting();

// Whether VRIX_TRACE names a file for this run.
bool tracing();

// Appends `line` and a line feed to the trace file, when tracing.
void trace(std::string_view line);

// Appends the line `build()` makes, when tracing. Without the trace `build`
// is never called, so a line built of the run's values costs nothing:
//   host::trace([&] { return "target " + host::traceText(name); });
template <typename Build>
requires std::is_invocable_r_v<std::string, Build&>
void trace(Build&& build) {
  if (tracing()) trace(std::string_view(std::string(build())));
}

// A text value shown in a trace line: in double quotes, printable ASCII
// as it is, a backslash and a double quote escaped, every other byte as
// \xHH.
std::string traceText(std::string_view bytes);

}  // namespace vrix::host
