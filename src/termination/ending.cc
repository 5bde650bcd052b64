#include "termination/ending.h"

#include "termination/error.h"

#include "channels/close_channel.h"
#include "channels/target_lock.h"
#include "host/host.h"
#include "host/trace.h"
#include "termination/report.h"

namespace vrix {

namespace {

void traceError(const RaisedError& error) {
  host::trace([&] {
    // The location as the report prints it, and the source line behind it.
    const std::string report = formatReport(error.number, error.site);
    const std::string location = report.substr(report.size() - 11, 9);
    return "error " + std::to_string(error.number) + " (" +
           std::string(errorMessage(error.number)) + ") at " + location + ", called at " +
           error.place.file + ":" + std::to_string(error.place.line) +
           (error.subject.empty() ? "" : ", in " + error.subject);
  });
}

}  // namespace

TerminationState& terminationState() {
  static TerminationState state;
  return state;
}

void startUp() {
  // Before anything is opened, the trace file included.
  host::guardStandardHandles();
  host::readTraceSetting();
  host::ignoreKeyboardSignals();
}

void endProgram() {
  TerminationState& state = terminationState();
  state.pendingError = 0;
  try {
    closeAllChannels();
  } catch (const RaisedError& error) {
    fatalEnd(error);
  }
  // The exit lets the target lock go, with everything else the run holds.
  host::trace([&] { return "end: status " + std::to_string(state.exitStatus); });
  host::exitProcess(state.exitStatus);
}

void abortEnd() {
  TerminationState& state = terminationState();
  state.pendingError = 0;
  state.exitStatus = 255;
  try {
    closeAllChannels(Closing::takeBack);
  } catch (const RaisedError& error) {
    fatalEnd(error);
  }
  releaseTargetLock();
  host::trace([&] { return "end: status " + std::to_string(state.exitStatus); });
  host::exitProcess(state.exitStatus);
}

void fatalEnd(const RaisedError& error) {
  TerminationState& state = terminationState();
  state.pendingError = error.number;
  state.exitStatus = 255;
  // Every report of the run names the call that failed first.
  const CallSite site = error.site;
  traceError(error);
  host::writeStandardOutput(formatReport(error.number, site));
  for (;;) {
    try {
      // A block that did not get to its close is taken back: the target
      // holds it whole or not at all.
      closeAllChannels(Closing::takeBack);
      break;
    } catch (const RaisedError& again) {
      // The channel whose close failed is gone already, so the closing
      // goes on with the rest and comes to an end.
      state.pendingError = again.number;
      traceError(again);
      host::writeStandardOutput(formatReport(again.number, site));
    }
  }
  // A run waiting for its key holds up no other run on its target.
  releaseTargetLock();
  // Asked only now: a run that ends well never needs to know.
  if (host::isConsole(1) && host::isConsole(0)) {
    host::writeStandardOutput(kKeyPrompt);
    host::waitForKey();
    host::writeStandardOutput("\r\n");
  }
  host::trace([&] { return "end: status " + std::to_string(state.exitStatus); });
  host::exitProcess(state.exitStatus);
}

}  // namespace vrix
