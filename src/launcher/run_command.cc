#include "launcher/run_command.h"

#include "host/host.h"
#include "host/trace.h"
#include "termination/error.h"

namespace vrix {

void runCommand(const Text& command, const Text& hostCommand, SourcePlace where) {
  enterOperation(where);
  if (command.size() > kMaxCommandLength) {
    if (host::tracing()) {
      host::trace("run " + host::traceText(command) + ": longer than 124 bytes");
    }
    raiseError(5);
  }
  if (host::tracing()) {
    host::trace("run " + host::traceText(command) +
                (hostCommand != command ? " as " + host::traceText(hostCommand) : ""));
  }
  const host::Status ran = host::runInterpreter(host::commandInterpreter(), hostCommand);
  if (!ran.ok()) raiseError(ran.failure == host::Failure::noMemory ? 7 : 5);
}

}  // namespace vrix
