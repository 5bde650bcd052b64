// The target lock's steps, the same on every host: take the lock if it is
// free; when it is not, end at once if a run above this one holds it (that
// run waits for this one), else wait for it, never beyond the bound; and
// record the lock for the commands the run starts. Each host gives only
// its primitives (lock_primitives.h).
#include <cstdint>
#include <string>

#include "host/internal/held_locks.h"
#include "host/internal/lock_primitives.h"
#include "host/target_lock.h"
#include "host/trace.h"

namespace vrix::host {
namespace {

// The lock's name: the resolved path hashed (64-bit FNV-1a) into sixteen
// hexadecimal digits, so that any path gives a short name of one form.
std::string keyOf(const std::string& path) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char byte : path) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3ULL;
  }
  constexpr const char* kDigits = "0123456789abcdef";
  std::string key(16, '0');
  for (std::size_t i = key.size(); i-- > 0; hash >>= 4U) key[i] = kDigits[hash & 0xFU];
  return key;
}

TargetLock endedWith(TargetLock& lock, LockOutcome outcome, Status status = {}) {
  releaseLockMeans(lock.means);
  lock.outcome = outcome;
  lock.status = status;
  return lock;
}

}  // namespace

TargetLock lockTarget(const std::string& hostPath) {
  TargetLock lock;
  const LockName name = lockNameOf(hostPath);
  // A device is no file another run could append to.
  if (name.device) return endedWith(lock, LockOutcome::device);
  const std::string key = keyOf(name.path);
  const Status opened = openLockMeans(key, lock.means);
  LockAttempt attempt =
      opened.ok() ? tryLockMeans(lock.means) : LockAttempt{Attempt::failed, opened};
  if (attempt.result == Attempt::failed) {
    // No lock here at all. A run above on the same target still waits for
    // this one, and runs this one starts must know it stands on it.
    if (heldByCaller(key, 0)) return endedWith(lock, LockOutcome::callerHolds);
    endedWith(lock, LockOutcome::unavailable, attempt.status);
  } else if (attempt.result == Attempt::busy) {
    // Held by a run that started this one: it waits for this run, so
    // waiting for it would never end.
    if (heldByCaller(key, lockHolder(lock.means))) {
      return endedWith(lock, LockOutcome::callerHolds);
    }
    trace("lock: another run holds the target: waiting for it");
    attempt = waitLockMeans(lock.means, kLockWaitBound);
    // Seen held: the run never goes on without it.
    if (attempt.result == Attempt::busy) return endedWith(lock, LockOutcome::timedOut);
    if (attempt.result == Attempt::failed) {
      return endedWith(lock, LockOutcome::waitFailed, attempt.status);
    }
    lock.outcome = LockOutcome::takenAfterWaiting;
  } else {
    lock.outcome = LockOutcome::taken;
  }
  if (lock.outcome != LockOutcome::unavailable) keepLockMeans(lock.means);
  lock.key = key;
  recordHeld(key, true);
  return lock;
}

void unlockTarget(TargetLock& lock) {
  if (!lock.key.empty()) recordHeld(lock.key, false);
  releaseLockMeans(lock.means);
  lock = TargetLock{};
}

}  // namespace vrix::host
