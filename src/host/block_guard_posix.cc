// Signals while a block goes into a file: held back around its last write,
// or, while it goes out in pieces, handled by putting the file back first.
//
// The signals concerned are those whose default action ends the program and
// that the caller left at that default: an ignored one (SIGINT and the
// others the program ignores for the whole run, or SIGHUP under nohup)
// cannot end it, and a stop only pauses it. The faults a program raises on
// itself (SIGSEGV and its kind) are not held: held, they would act all the
// same.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/host.h"
#include "host/internal/default_action.h"

namespace vrix::host {
namespace {

// The ending signals with fixed numbers; the real-time ones are added by
// number, since their range is known only at run time.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGABRT, SIGUSR1,   SIGUSR2, SIGPIPE,
    SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
};

void endingSignals(sigset_t& set) {
  sigemptyset(&set);
  for (const int signal : kEndingSignals) sigaddset(&set, signal);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
#endif
}

// The signal mask as the hold found it.
sigset_t maskBeforeHold;

bool endsByDefault(int signal) {
  struct sigaction now {};
  return ::sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
         now.sa_handler == SIG_DFL;
}

// ---- The guard: what a handler needs, set before it is installed --------

TakeBack guardedBlock;
volatile sig_atomic_t guardArmed = 0;

struct Displaced {
  int signal;
  struct sigaction before;
};
std::vector<Displaced>& handledSignals() {
  static std::vector<Displaced> handled;
  return handled;
}

// The take-back with the calls a signal handler may make; it cannot report,
// so it does what it can.
void takeBackQuietly(const TakeBack& undo) {
  while (::ftruncate(undo.handle, static_cast<off_t>(undo.length)) != 0 && errno == EINTR) {
  }
  if (undo.displacedCount == 0) return;
  if (::lseek(undo.handle, static_cast<off_t>(undo.offset), SEEK_SET) < 0) return;
  std::size_t done = 0;
  while (done < undo.displacedCount) {
    const ssize_t n =
        ::write(undo.handle, undo.displaced.data() + done, undo.displacedCount - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

// Ends the program by `signal` as if no handler had been there.
[[noreturn]] void endBy(int signal) {
  fallBackToDefault(signal);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the signal ends the program
}

extern "C" void takeBackAndEnd(int signal) {
  const int savedErrno = errno;
  if (guardArmed != 0) {
    takeBackQuietly(guardedBlock);
    guardArmed = 0;
  }
  errno = savedErrno;
  endBy(signal);
}

}  // namespace

void holdEndingSignals() {
  sigset_t ending;
  endingSignals(ending);
  ::sigprocmask(SIG_BLOCK, &ending, &maskBeforeHold);
}

bool endingSignalHeld() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  sigset_t ending;
  endingSignals(ending);
  for (int signal = 1; signal < NSIG; ++signal) {
    // One the caller kept blocked stays the caller's: it would not have
    // acted without the hold either.
    if (sigismember(&pending, signal) == 1 && sigismember(&ending, signal) == 1 &&
        sigismember(&maskBeforeHold, signal) != 1 && endsByDefault(signal)) {
      return true;
    }
  }
  return false;
}

void releaseEndingSignals() { ::sigprocmask(SIG_SETMASK, &maskBeforeHold, nullptr); }

void guardBlock(const TakeBack& undo) {
  sigset_t ending;
  endingSignals(ending);
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &ending, &before);
  guardedBlock = undo;
  guardArmed = 1;
  std::vector<Displaced>& handled = handledSignals();
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&ending, signal) != 1 || !endsByDefault(signal)) continue;
    struct sigaction handler {};
    handler.sa_handler = takeBackAndEnd;
    handler.sa_mask = ending;  // one take-back at a time
    handler.sa_flags = SA_RESTART;
    Displaced displaced{signal, {}};
    if (::sigaction(signal, &handler, &displaced.before) == 0) handled.push_back(displaced);
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void unguardBlock() {
  std::vector<Displaced>& handled = handledSignals();
  if (handled.empty() && guardArmed == 0) return;
  sigset_t ending;
  endingSignals(ending);
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &ending, &before);
  guardArmed = 0;
  for (const Displaced& displaced : handled) {
    ::sigaction(displaced.signal, &displaced.before, nullptr);
  }
  handled.clear();
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace vrix::host
