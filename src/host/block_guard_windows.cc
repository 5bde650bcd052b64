// Signals while a block goes into a file. This host has none that could end
// the program between two of its calls: Ctrl-C and Ctrl-Break are dropped
// for the whole run, and closing the console or ending the session ends the
// program from a thread of the system's own, as a forced end, which no hold
// keeps back. So there is nothing to hold and nothing to guard.
#include "host/host.h"

namespace vrix::host {

void holdEndingSignals() {}

bool endingSignalHeld() { return false; }

void releaseEndingSignals() {}

void guardBlock(const TakeBack& /*undo*/) {}

void unguardBlock() {}

}  // namespace vrix::host
