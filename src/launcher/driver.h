// The program's whole flow, from the command tail to the end of its path.
#pragma once

#include <cstdint>
#include <string_view>

namespace vrix {

// How the driver's path came to its end, when no operation failed.
enum class DriverEnd : std::uint8_t {
  done,
  // The pre-command ended with a status other than 0 or by a signal: the
  // user abandoned the edit, and nothing more was run or written.
  preCommandFailed,
};

// Runs the program on the command tail the host handed over and returns
// when its path ends without failure, telling how; a failure raises.
[[nodiscard]] DriverEnd runDriver(std::string_view commandTail);

}  // namespace vrix
