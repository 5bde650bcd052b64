// The target lock: flock on a descriptor of the program's own.
//
// flock locks belong to the open file description, not to the process or
// to a byte range, so on a local file system they never meet the record
// locks (fcntl) that a companion or an editor takes on the same file, and
// the lock stays while the program's own duplicate is open, after the
// channel that was duplicated has closed.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "host/fault_seam.h"
#include "host/held_locks.h"
#include "host/host.h"
#include "host/trace.h"

namespace vrix::host {
namespace {

// Each attempt asks the seam first, so that an injected failure meets the
// same handling as the host's, and an injected EINTR the same retry.
int flockRetrying(int fd, int operation) {
  int result = 0;
  do {
    result = injectedFailure(Call::lock) ? -1 : ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

FileLock lockFile(Handle handle, const FileIdentity& known) {
  FileLock lock;
  const FileIdentity identity = known.known ? known : identityOf(handle);
  // Far above the standard descriptors and never inherited by a command.
  const int own = ::fcntl(handle, F_DUPFD_CLOEXEC, 3);
  if (own < 0) {
    lock.status = Status{classify(errno), errno};
    return lock;
  }
  if (flockRetrying(own, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      const int code = errno;  // ENOLCK, or a file system without flock
      ::close(own);
      lock.status = Status{classify(code), code};
      return lock;
    }
    // Held, and by a run that started this one: it waits for this run, so
    // waiting for it would never end. (An entry handed down by a run that
    // has ended since holds nothing, and the lock was free above.)
    if (heldByCaller(identity)) {
      ::close(own);
      lock.callerHolds = true;
      lock.status = Status{Failure::sharingViolation, EDEADLK};
      return lock;
    }
    lock.waited = true;
    trace("lock: another run holds the target: waiting for it");
    if (flockRetrying(own, LOCK_EX) != 0) {
      const int code = errno;
      ::close(own);
      lock.status = Status{classify(code), code};
      return lock;
    }
  }
  lock.handle = own;
  lock.held = true;
  recordHeld(identity, true);
  return lock;
}

void unlockFile(FileLock& lock) {
  if (!lock.held) return;
  recordHeld(identityOf(lock.handle), false);
  // Closing the last descriptor of the description lets the lock go.
  ::close(lock.handle);
  lock = FileLock{};
}

}  // namespace vrix::host
