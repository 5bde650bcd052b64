#include "launcher/run_command.h"

#include <string>

#include "channels/host_failure.h"
#include "host/host.h"
#include "host/trace.h"
#include "termination/error.h"

namespace vrix {

host::CommandEnd runCommand(const Text& command, const Text& hostCommand, SourcePlace where) {
  enterOperation(where);
  if (command.size() > kMaxCommandLength) {
    host::trace([&] { return "run " + host::traceText(command) + ": longer than 124 bytes"; });
    raiseError(Error::illegalFunctionCall);
  }
  host::trace([&] {
    return "run " + host::traceText(command) +
           (hostCommand != command ? " as " + host::traceText(hostCommand) : "");
  });
  const std::string interpreter = host::commandInterpreter();
  host::CommandEnd ended;
  const host::Status ran = host::runInterpreter(interpreter, hostCommand, &ended);
  if (ran.ok()) return ended;
  // The error alone says only that the interpreter did not start; the
  // trace says which one and the host's reason.
  if (host::tracing()) {
    aboutFile("interpreter " + host::traceText(interpreter) + ": " + host::failureText(ran.code));
  }
  raiseError(commandStartError(ran.failure));
}

}  // namespace vrix
