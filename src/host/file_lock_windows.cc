// The target lock.
#include "host/host.h"

namespace vrix::host {

// No lock on this host yet: the run goes on without one.
FileLock lockFile(Handle) {
  FileLock lock;
  lock.status = Status{Failure::other, 0};
  return lock;
}

void unlockFile(FileLock& lock) { lock = FileLock{}; }

}  // namespace vrix::host
