// The host path of the target, as the target lock names it.
#pragma once

#include <optional>
#include <string>

#include "channels/text_value.h"

namespace vrix {

// The host file that the program's own open of `name` reaches, or would
// create: found by the same lookup (drive, current directory, case).
// nullopt where the lookup gives no host file (a bad name, a missing
// directory, a device name, a network name, a failed lookup step); the
// open reports those. Never raises an error.
std::optional<std::string> targetHostPath(const Text& name);

}  // namespace vrix
