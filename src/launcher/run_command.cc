#include "launcher/run_command.h"

#include "host/command_word.h"
#include "host/host.h"
#include "host/trace.h"
#include "termination/error.h"

namespace vrix {

void runCommand(const Text& command, const Text& fileName, SourcePlace where) {
  enterOperation(where);
  if (command.size() + fileName.size() > kMaxCommandLength) {
    if (host::tracing()) {
      host::trace("run " + host::traceText(command + fileName) + ": longer than 124 bytes");
    }
    raiseError(5);
  }
  const Text line = fileName.empty() ? command : command + host::commandWord(fileName);
  if (host::tracing()) host::trace("run " + host::traceText(line));
  const host::Status ran = host::runInterpreter(host::commandInterpreter(), line);
  if (!ran.ok()) raiseError(ran.failure == host::Failure::noMemory ? 7 : 5);
}

}  // namespace vrix
