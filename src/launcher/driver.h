// The program's whole flow, from the command tail to the end of its path.
#pragma once

#include <string_view>

namespace vrix {

// Runs the program on the command tail the host handed over and returns
// when its path ends without failure; a failure raises.
void runDriver(std::string_view commandTail);

}  // namespace vrix
