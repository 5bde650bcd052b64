#include "channels/target_lock.h"

#include "channels/channel_table.h"
#include "host/host.h"
#include "host/trace.h"

#include <string>

namespace vrix {

void lockForRun(int channel, SourcePlace where) {
  enterOperation(where);
  const Channel* open = findChannel(channel);
  if (open == nullptr) raiseError(52);
  // A device is no file another run could append to.
  if (open->characterDevice) return;
  // Held until the process ends, whichever way it ends.
  static host::FileLock lock;
  if (lock.held) return;
  lock = host::lockFile(open->handle, open->identity);
  if (lock.held) {
    host::trace(lock.waited ? "lock: taken after waiting" : "lock: taken");
    return;
  }
  if (lock.callerHolds) {
    host::trace("lock: held by the run whose command started this one");
    raiseError(70);
  }
  if (host::tracing()) {
    host::trace("lock: none, the run goes on without it (host error " +
                std::to_string(lock.status.code) + ")");
  }
}

}  // namespace vrix
