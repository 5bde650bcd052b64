// What each host gives the target lock's steps (target_lock_common.cc):
// the name a lock goes by, and taking, keeping and letting go of the means
// that hold it. Each host's file says how it holds a lock.
//
// Every host call of these steps asks the fault seam as Call::lock at each
// attempt; each pause of a wait asks it as Call::lockWait, which stands for
// the clock there (ETIMEDOUT on POSIX, WAIT_TIMEOUT on Windows: the bound
// has passed).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "host/host.h"
#include "host/internal/held_locks.h"
#include "host/target_lock.h"

namespace vrix::host {

// A lock step's answer: what went wrong, if anything, for the trace and
// for the error the run ends with.
struct LockStep {
  Status status;
  std::string about;     // what the step was about, when it failed
  bool noPlace = false;  // no place of the user's own can serve (70, whatever the host said)
  [[nodiscard]] bool ok() const { return status.ok(); }
};

struct LockName {
  LockStep step;
  // The bytes the lock's key is made of: every name of the target that the
  // host can tell is one gives the same bytes.
  std::string identity;
  bool device = false;  // the host reports a character device there
  bool folded = false;  // the target's directory ignores case, and so does the key
};

LockName lockNameOf(const std::string& hostPath);

enum class Attempt : std::uint8_t { taken, busy, failed };

struct LockAttempt {
  Attempt result = Attempt::failed;
  Status status;  // why it failed
};

// Makes ready the means of the lock called `key` (sixteen hexadecimal
// digits), in the one place this user's runs meet.
LockStep openLockMeans(const std::string& key, LockMeans& means);

// Takes the lock if it is free, without waiting.
LockAttempt tryLockMeans(LockMeans& means);

// Waits for the lock for at most `bound`: busy when the bound has passed.
LockAttempt waitLockMeans(LockMeans& means, std::chrono::milliseconds bound);

// Keeps a lock that was taken for the rest of the run, at the least cost
// to the run.
void keepLockMeans(LockMeans& means);

// Lets the lock go, if it was taken, and frees its means.
void releaseLockMeans(LockMeans& means);

// Whether this host can tell which process holds a lock (holdsLockMeans).
bool tellsLockHolders();

// Whether the process `id` holds the lock that `means` stand for, as far
// as the host can tell.
Holding holdsLockMeans(const LockMeans& means, long long id);

}  // namespace vrix::host
