// Running a command through the command interpreter.
#pragma once

#include <string_view>
#include "termination/error.h"

#include "channels/text_value.h"

namespace vrix {

// The longest command the interpreter's command line has room for.
inline constexpr std::size_t kMaxCommandLength = 124;

// Runs a command through the command interpreter and waits for it; its
// exit status is not read. `command` is the command as the program's own
// names write it, and the 124-byte limit counts it; `hostCommand` is what
// the interpreter is given, with the names in it as the host knows them
// (see command_names.h). Raises 5 for a longer command (before anything
// runs), and when the interpreter cannot be started 7 for lack of memory
// or processes and 5 for every other reason.
void runCommand(const Text& command, const Text& hostCommand,
                SourcePlace where = SourcePlace::current());

}  // namespace vrix
