// Running a command through the command interpreter.
#pragma once

#include <string_view>
#include "termination/error.h"

#include "channels/text_value.h"

namespace vrix {

// The longest command the interpreter's command line has room for.
inline constexpr std::size_t kMaxCommandLength = 124;

// Runs `command` through the command interpreter and waits for it; its exit
// status is not read. Raises 5 for a command longer than 124 bytes (before
// anything runs), and when the interpreter cannot be started 7 for lack of
// memory or processes and 5 for every other reason.
void runCommand(const Text& command, SourcePlace where = SourcePlace::current());

}  // namespace vrix
