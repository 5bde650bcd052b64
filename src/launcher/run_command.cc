#include "launcher/run_command.h"

#include <string>

#include "channels/host_failure.h"
#include "host/host.h"
#include "host/trace.h"
#include "termination/error.h"

namespace vrix {

host::CommandEnd runCommand(const Text& command, const Text& hostCommand, CommandRoom room,
                            SourcePlace where) {
  enterOperation(where);
  if (room == CommandRoom::commandLine && command.size() > kMaxCommandLength) {
    host::trace([&] {
      return "run " + host::traceText(command) + ": " + std::to_string(command.size()) +
             " bytes, longer than the " + std::to_string(kMaxCommandLength) +
             " a command line holds";
    });
    raiseError(Error::illegalFunctionCall);
  }
  host::trace([&] {
    // Past the command line's room only what the host can start limits
    // the command: its length is told, for a start the host refuses.
    const std::string length =
        room == CommandRoom::host && hostCommand.size() > kMaxCommandLength
            ? " (" + std::to_string(hostCommand.size()) + " bytes: the host's limit alone)"
            : "";
    return "run " + host::traceText(command) +
           (hostCommand != command ? " as " + host::traceText(hostCommand) : "") + length;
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
