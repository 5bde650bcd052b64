// Running a command through the command interpreter.
#pragma once

#include <cstdint>
#include <string_view>

#include "channels/text_value.h"
#include "host/host.h"
#include "termination/error.h"

namespace vrix {

// The longest command the interpreter's command line has room for.
inline constexpr std::size_t kMaxCommandLength = 124;

// How long a command may be: one that names its target by a DOS name has
// the room of the interpreter's command line (kMaxCommandLength); one that
// names the caller's own file has what the host can start.
enum class CommandRoom : std::uint8_t { commandLine, host };

// Runs a command through the command interpreter, waits for it and tells
// how it ended; the caller decides what that means. `command` is the
// command as the program's own names write it, and the 124-byte limit of
// `room` counts it; `hostCommand` is what the interpreter is given, with
// the names in it as the host knows them (see command_names.h). Raises 5
// for a command longer than its room (before anything runs), and when the
// interpreter cannot be started (a command longer than the host can hand
// it among the reasons) 7 for lack of memory or processes and 5 for every
// other reason.
host::CommandEnd runCommand(const Text& command, const Text& hostCommand,
                            CommandRoom room = CommandRoom::commandLine,
                            SourcePlace where = SourcePlace::current());

}  // namespace vrix
