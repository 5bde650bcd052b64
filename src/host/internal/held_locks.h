// The target locks this run and the runs that started it stand on, handed
// on to the commands the program runs in the environment entry
// VRIX_LOCKED, so that a run started by a command while its caller holds
// the lock on the same target does not wait for its own caller.
//
// An entry is KEY:ID:START: the lock's name (sixteen hexadecimal digits),
// and the run's process id and start. It counts only while the run it
// names is an ancestor of this process (an id the system gave to another
// process since has another start), and only where the host cannot tell
// whether that run holds the lock; anything else is dropped, and is not
// handed on either.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vrix::host {

inline constexpr const char* kHeldLocksVariable = "VRIX_LOCKED";

// The most a value of VRIX_LOCKED holds: the entries of the nearest runs
// and this run's own, and none beyond it.
inline constexpr std::size_t kMostHeldLocksValue = 4096;

// What the host tells of whether a process holds a lock.
enum class Holding : std::uint8_t { holds, holdsNot, cannotTell };

// Whether a run that started this one holds the lock called `key`: an
// ancestor that `holds` says holds it (where the host can tell, else
// `holds` is empty), or one that an entry handed on for that key names,
// of which the host cannot tell otherwise. The ancestors are asked for
// only when one of the two can answer yes.
bool heldByCaller(const std::string& key, const std::function<Holding(long long)>& holds);

// Records that this run stands on the lock called `key`, or no longer.
void recordHeld(const std::string& key, bool held);

// The value of VRIX_LOCKED for a command started now: the entries handed
// on to this run that name a live ancestor and this run's own (the lock's
// name, this process's id and start), at most kMostHeldLocksValue bytes;
// empty when there is none.
std::string heldLocksValue();

}  // namespace vrix::host
