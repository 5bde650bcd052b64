// The start of a command on POSIX: a child that shares the program's memory
// until its exec puts back the few signal settings the program changed, and
// nothing else, then runs the interpreter.
//
// What the child has to put back is known: the program ignores a few signals
// for the whole run; it blocks signals and has handlers of its own only
// around its own work (a block's last write, a key prompt), never while a
// command starts, so no handler can run in the child, and the mask and
// every other disposition are the caller's already.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <span>

namespace vrix::host {

struct CommandStart {
  const char* program = nullptr;
  char* const* arguments = nullptr;
  char* const* environment = nullptr;
  std::span<const int> defaults;  // signals back to their default action
};

// Starts `start.program` as a child process and sets `child` to its id:
// 0 once the exec has succeeded, else the host's error code (of the start
// or of the exec, whose child has then been reaped).
int startCommand(const CommandStart& start, pid_t& child);

}  // namespace vrix::host
