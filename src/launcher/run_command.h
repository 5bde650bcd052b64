// Running a command through the command interpreter.
#pragma once

#include <string_view>
#include "termination/error.h"

#include "channels/text_value.h"

namespace vrix {

// The longest command the interpreter's command line has room for.
inline constexpr std::size_t kMaxCommandLength = 124;

// Runs `command`, followed by `fileName` when one is given, through the
// command interpreter and waits for it; its exit status is not read. The
// file name reaches the interpreter as one word of its own (quoted when it
// holds bytes the interpreter would act on), but the 124-byte limit counts
// the command as written: `command` and `fileName` joined. Raises 5 for a
// longer command (before anything runs), and when the interpreter cannot be
// started 7 for lack of memory or processes and 5 for every other reason.
void runCommand(const Text& command, const Text& fileName = {},
                SourcePlace where = SourcePlace::current());

}  // namespace vrix
