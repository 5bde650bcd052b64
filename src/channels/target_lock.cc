#include "channels/target_lock.h"

#include <string>

#include "channels/host_failure.h"
#include "host/target_lock.h"
#include "host/trace.h"

namespace vrix {
namespace {

// The run's lock, from the scan to the end of the run.
host::TargetLock& runLock() {
  static host::TargetLock lock;
  return lock;
}

#if !defined(VRIX_BENCH_WITHOUT_LOCK)
std::string hostError(const host::Status& status) {
  return "host error " + std::to_string(status.code);
}
#endif

}  // namespace

void lockForRun(const std::string& hostPath, SourcePlace where) {
#if defined(VRIX_BENCH_WITHOUT_LOCK)
  // Only the benchmark builds this, to tell what the lock costs a run.
  static_cast<void>(hostPath);
  static_cast<void>(where);
#else
  enterOperation(where);
  host::TargetLock& lock = runLock();
  lock = host::lockTarget(hostPath);
  switch (lock.outcome) {
    case host::LockOutcome::taken: host::trace("lock: taken"); return;
    case host::LockOutcome::takenAfterWaiting: host::trace("lock: taken after waiting"); return;
    case host::LockOutcome::device: return;
    case host::LockOutcome::failed:
      host::trace([&] {
        return "lock: " + lock.about +
               (lock.status.code != 0 ? " (" + hostError(lock.status) + ")" : std::string()) +
               ": the run ends";
      });
      raiseError(lock.noPlace ? Error::permissionDenied : lockError(lock.status.failure));
    case host::LockOutcome::callerHolds:
      host::trace("lock: held by the run whose command started this one");
      break;
    case host::LockOutcome::timedOut:
      host::trace([] {
        return "lock: another run held the target for " +
               std::to_string(host::kLockWaitBound.count()) + " s: the run ends";
      });
      break;
    case host::LockOutcome::waitFailed:
      host::trace([&] {
        return "lock: waiting for it failed (" + hostError(lock.status) + "): the run ends";
      });
      break;
  }
  raiseError(Error::permissionDenied);
#endif
}

void releaseTargetLock() { host::unlockTarget(runLock()); }

}  // namespace vrix
