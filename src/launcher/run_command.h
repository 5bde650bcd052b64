// Running a command through the command interpreter.
#pragma once

#include <string_view>

#include "channels/text_value.h"
#include "host/host.h"
#include "termination/error.h"

namespace vrix {

// The longest command the interpreter's command line has room for.
inline constexpr std::size_t kMaxCommandLength = 124;

// Runs a command through the command interpreter, waits for it and tells
// how it ended; the caller decides what that means. `command` is the command as the program's own
// names write it, and the 124-byte limit counts it; `hostCommand` is what
// the interpreter is given, with the names in it as the host knows them
// (see command_names.h). Raises 5 for a longer command (before anything
// runs), and when the interpreter cannot be started 7 for lack of memory
// or processes and 5 for every other reason.
host::CommandEnd runCommand(const Text& command, const Text& hostCommand,
                            SourcePlace where = SourcePlace::current());

}  // namespace vrix
