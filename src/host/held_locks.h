// The target locks this run and the runs that started it hold, handed on
// to the commands the program runs in the environment entry VRIX_LOCKED,
// so that a run started by a command while its parent holds the lock on
// the same file does not wait for it for ever.
#pragma once

#include <string>

#include "host/host.h"

namespace vrix::host {

inline constexpr const char* kHeldLocksVariable = "VRIX_LOCKED";

// Whether a run that started this one holds `identity` locked.
bool heldByCaller(const FileIdentity& identity);

// Records `identity` as held by this run, or no longer held.
void recordHeld(const FileIdentity& identity, bool held);

// The value of VRIX_LOCKED for a command started now: the callers' locks
// and this run's; empty when there is none.
std::string heldLocksValue();

}  // namespace vrix::host
