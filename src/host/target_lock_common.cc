// The target lock's steps, the same on every host: name the target, make
// the lock ready in the user's place and take it if it is free; when it is
// not, end at once if a run above this one holds it (that run waits for
// this one), else wait for it, never beyond the bound; and record the lock
// for the commands the run starts. A step that fails ends the run: a run
// never goes on without the lock. Each host gives only its primitives
// (lock_primitives.h).
#include <cstdint>
#include <string>

#include "host/internal/held_locks.h"
#include "host/internal/lock_primitives.h"
#include "host/target_lock.h"
#include "host/trace.h"

namespace vrix::host {
namespace {

// The lock's name: the target's identity hashed (64-bit FNV-1a) into
// sixteen hexadecimal digits, so that any target gives a short name of one
// form.
std::string keyOf(const std::string& identity) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char byte : identity) {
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

TargetLock failedAt(TargetLock& lock, const LockStep& step) {
  lock.about = step.about;
  lock.noPlace = step.noPlace;
  return endedWith(lock, LockOutcome::failed, step.status);
}

}  // namespace

TargetLock lockTarget(const std::string& hostPath) {
  TargetLock lock;
  const LockName name = lockNameOf(hostPath);
  if (!name.step.ok()) return failedAt(lock, name.step);
  // A device is no file another run could append to.
  if (name.device) return endedWith(lock, LockOutcome::device);
  const std::string key = keyOf(name.identity);
  if (const LockStep opened = openLockMeans(key, lock.means); !opened.ok()) {
    return failedAt(lock, opened);
  }
  trace([&] {
    return "lock: the place is " + traceText(lock.means.place) + ", the key " + key +
           (name.folded ? " (the directory ignores case, and so does the key)" : "");
  });
  LockAttempt attempt = tryLockMeans(lock.means);
  if (attempt.result == Attempt::failed) {
    return failedAt(lock, LockStep{attempt.status, "taking it in " + lock.means.place});
  }
  if (attempt.result == Attempt::busy) {
    // Held by a run that started this one: it waits for this run, so
    // waiting for it would never end.
    const LockMeans& means = lock.means;
    const bool above =
        tellsLockHolders()
            ? heldByCaller(key, [&](long long id) { return holdsLockMeans(means, id); })
            : heldByCaller(key, nullptr);
    if (above) return endedWith(lock, LockOutcome::callerHolds);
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
  keepLockMeans(lock.means);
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
