// The full path the system makes of a name: relative to the working
// directory or to a drive's current directory, dots resolved.
#pragma once

#include <optional>
#include <string>

namespace vrix::host {

// The full path the system gives for `name`, or nothing when it gives none.
std::optional<std::wstring> fullPathOf(const std::wstring& name);

}  // namespace vrix::host
