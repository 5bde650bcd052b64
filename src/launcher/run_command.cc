#include "launcher/run_command.h"

#include "host/host.h"
#include "host/trace.h"
#include "termination/error.h"

namespace vrix {

void runCommand(const Text& command, SourcePlace where) {
  enterOperation(where);
  host::trace("run " + host::traceText(command));
  if (command.size() > kMaxCommandLength) raiseError(5);
  const host::Status ran = host::runInterpreter(host::commandInterpreter(), command);
  if (!ran.ok()) raiseError(ran.failure == host::Failure::noMemory ? 7 : 5);
}

}  // namespace vrix
