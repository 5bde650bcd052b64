// One host call of a target lock step on POSIX, as every step makes it:
// the fault seam asked first (as Call::lock), and the call made again
// after an interruption.
#pragma once

#include <cerrno>

#include "host/fault_seam.h"

namespace vrix::host {

// The call's result, or -1 with errno set when it fails.
template <typename SystemCall>
auto lockCall(SystemCall&& call) -> decltype(call()) {
  for (;;) {
    const auto result = injectedFailure(Call::lock) ? -1 : call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace vrix::host
