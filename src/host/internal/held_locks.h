// The target locks this run and the runs that started it stand on, handed
// on to the commands the program runs in the environment entry
// VRIX_LOCKED, so that a run started by a command while its caller holds
// the lock on the same target does not wait for its own caller.
//
// An entry is KEY:ID:START: the lock's name, and the run's process id and
// start. It counts only while the run it names is an ancestor of this
// process (an id the system gave to another process since has another
// start), and only where the host cannot tell who holds the lock.
#pragma once

#include <string>

namespace vrix::host {

inline constexpr const char* kHeldLocksVariable = "VRIX_LOCKED";

// Whether a run that started this one holds the lock called `key`, or
// stands on it without a lock. Where the host tells the lock's `holder`
// (not 0), that is whether the holder is an ancestor; else whether an
// entry handed on for that key names an ancestor.
bool heldByCaller(const std::string& key, long long holder);

// Records that this run stands on the lock called `key`, or no longer.
void recordHeld(const std::string& key, bool held);

// The value of VRIX_LOCKED for a command started now: the entries handed
// on to this run and this run's own (the lock's name, this process's id
// and start); empty when there is none.
std::string heldLocksValue();

}  // namespace vrix::host
