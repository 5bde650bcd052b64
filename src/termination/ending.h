// How a run starts and the two ways it ends.
#pragma once

#include "termination/error.h"

namespace vrix {

// The state of the run that the endings need.
struct TerminationState {
  int pendingError = 0;
  int exitStatus = 0;
};

// The state of this run.
TerminationState& terminationState();

// Before the program's own work: the null device on every standard handle
// the caller left closed, the keyboard interrupt and the signals of a
// closed pipe and of a file-size limit ignored. The console tests wait for
// the fatal end, the only one that needs them.
void startUp();

// The normal end: every channel still open closed, nothing written, status
// 0. A close that fails turns it into the fatal end.
[[noreturn]] void endProgram();

// The end of a run whose pre-command failed, which its caller reads as the
// user's own abort of the edit and reports itself: every channel closed as
// the fatal end closes them, the target lock let go, nothing written (no
// report, no key prompt), status 255. A close that fails turns it into the
// fatal end.
[[noreturn]] void abortEnd();

// The fatal end of `error`: the report, every channel closed (a close that
// fails too adds a report of its own), the key prompt when standard input
// and output are both the console, status 255.
[[noreturn]] void fatalEnd(const RaisedError& error);

}  // namespace vrix
