// A signal every few milliseconds whose handler does not restart system
// calls, so that a blocking call of the host layer really meets EINTR. For
// a forked child only: it changes the process's signal handling.
#pragma once

#include <signal.h>
#include <sys/time.h>

namespace vrix::support {

inline volatile sig_atomic_t interruptions = 0;

inline void countInterruption(int) { interruptions = interruptions + 1; }

// Starts the signal; false when the host refuses.
inline bool startInterrupting() {
  struct sigaction handler {};
  handler.sa_handler = countInterruption;
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = 0;  // no SA_RESTART: a blocking call is interrupted
  if (::sigaction(SIGALRM, &handler, nullptr) != 0) return false;
  const itimerval every{{0, 10000}, {0, 10000}};
  return ::setitimer(ITIMER_REAL, &every, nullptr) == 0;
}

inline void stopInterrupting() {
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
}

}  // namespace vrix::support
