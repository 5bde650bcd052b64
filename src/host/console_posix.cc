// The console: the terminal test of the standard handles, the program's
// own output and the key prompt's wait.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <string>

#include "host/host.h"
#include "host/internal/default_action.h"

namespace vrix::host {
namespace {

constexpr long kPauseNanoseconds = 200L * 1000 * 1000;
// A function or cursor key sends its bytes together; what comes within
// this time of the first byte belongs to the same key.
constexpr int kKeyTailMilliseconds = 50;

void pause() {
  timespec left{0, kPauseNanoseconds};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Safe in a signal handler, as tcsetattr is.
int setTerminal(const termios& settings) {
  int result = 0;
  do {
    result = ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Waits until standard input has something to read, or `milliseconds`
// (-1: as long as it takes); false when nothing came or nothing will.
bool awaitInput(int milliseconds) {
  for (;;) {
    pollfd waiting{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, milliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // A hang-up or an error is for the read to meet, as the end.
    return (waiting.revents & POLLNVAL) == 0;
  }
}

// Reads one byte; false at end of input or on a failure. Whatever the
// caller left the descriptor's flags, it waits for the byte: a read that
// would block (the descriptor is non-blocking) waits in poll and reads
// again. The flags themselves stay as they are, shared with the caller.
bool readByte() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) return true;
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !awaitInput(-1)) return false;
  }
}

void discardKeyTail() {
  for (;;) {
    if (!awaitInput(kKeyTailMilliseconds)) return;
    unsigned char bytes[64];
    const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
  }
}

// ---- Signals while the terminal is in single-key mode ------------------
//
// A signal that ends or stops the program while it waits for its key must
// not leave the terminal without echo, line editing and flow control. The
// handlers below are installed for the wait only. They touch nothing but
// the two settings, written before the handlers are installed, and the
// calls that are safe in a signal handler.

// The terminal as the prompt found it, and as the prompt wants it.
termios foundSettings{};
termios singleKeySettings{};

// Whether the host's default action for `signal` ends the process: every
// signal but those that stop or continue it, those ignored by default and
// the two that cannot be caught. The list is the host's own, so that no
// signal that ends the program can leave the terminal in single-key mode.
bool endsByDefault(int signal) {
  switch (signal) {
    case SIGKILL:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH: return false;
    default: return true;
  }
}

// Every signal handled during the wait: those that end the program by
// default, Ctrl-Z's stop, and the signal that goes on after a stop. Each
// blocks all the others while its handler runs.
bool handledAtPrompt(int signal) {
  return endsByDefault(signal) || signal == SIGTSTP || signal == SIGCONT;
}

constexpr int kLastSignal = NSIG - 1;

void allPromptSignals(sigset_t& set) {
  sigemptyset(&set);
  for (int signal = 1; signal <= kLastSignal; ++signal) {
    if (handledAtPrompt(signal)) sigaddset(&set, signal);
  }
}

// A signal that ends the program: the terminal goes back, then the signal
// ends the program as it would have.
extern "C" void endingSignalArrived(int signal) {
  setTerminal(foundSettings);
  fallBackToDefault(signal);
  ::raise(signal);
}

// Ctrl-Z's signal: the terminal goes back, the program stops as it would
// have, and once it goes on the terminal is in single-key mode again (a
// process group that may not stop goes straight on).
extern "C" void stopSignalArrived(int signal) {
  const int savedErrno = errno;
  setTerminal(foundSettings);
  struct sigaction handler {};
  ::sigaction(signal, nullptr, &handler);
  fallBackToDefault(signal);
  ::raise(signal);
  ::sigaction(signal, &handler, nullptr);
  setTerminal(singleKeySettings);
  errno = savedErrno;
}

// The program goes on after a stop of any kind: single-key mode again, as
// whoever stopped it may have changed the terminal.
extern "C" void continueSignalArrived(int /*signal*/) {
  const int savedErrno = errno;
  setTerminal(singleKeySettings);
  errno = savedErrno;
}

// Indexed by signal number.
struct PromptSignals {
  std::array<struct sigaction, NSIG> before{};
  std::array<bool, NSIG> handled{};
};

// A signal the caller had ignored stays ignored: it would not have ended or
// stopped the program (nor would those the program ignores for the whole
// run). A number the host keeps for itself refuses the handler and is
// passed over.
void handlePromptSignals(PromptSignals& signals) {
  for (int signal = 1; signal <= kLastSignal; ++signal) {
    if (!handledAtPrompt(signal)) continue;
    const auto i = static_cast<std::size_t>(signal);
    if (::sigaction(signal, nullptr, &signals.before[i]) != 0) continue;
    if (signal != SIGCONT && signals.before[i].sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    allPromptSignals(handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    if (signal == SIGCONT) {
      handler.sa_handler = continueSignalArrived;
    } else if (signal == SIGTSTP) {
      handler.sa_handler = stopSignalArrived;
    } else {
      handler.sa_handler = endingSignalArrived;
    }
    signals.handled[i] = ::sigaction(signal, &handler, nullptr) == 0;
  }
}

// Puts the terminal back and the signals' dispositions with it. A signal
// that comes meanwhile waits and then acts as it would have: on the
// terminal as it was found.
void endPrompt(const PromptSignals& signals) {
  sigset_t prompt;
  sigset_t before;
  allPromptSignals(prompt);
  ::sigprocmask(SIG_BLOCK, &prompt, &before);
  setTerminal(foundSettings);
  for (int signal = 1; signal <= kLastSignal; ++signal) {
    const auto i = static_cast<std::size_t>(signal);
    if (signals.handled[i]) ::sigaction(signal, &signals.before[i], nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

bool isConsole(int standardHandle) { return ::isatty(standardHandle) == 1; }

void writeStandardOutput(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return;  // nothing more goes out; the report is not worth a failure
    }
  }
}

std::string withHostLineEnds(std::string_view text) { return std::string(text); }

void waitForKey() {
  pause();
  termios found{};
  if (::tcgetattr(STDIN_FILENO, &found) != 0) return;  // no terminal to wait on

  // Keys typed before the prompt do not answer it. They are discarded
  // before the switch, so whatever the terminal delivers once it is in
  // single-key mode was typed after the prompt appeared.
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  termios single = found;
  // No line editing, no echo, and no signal keys: Ctrl-C is a key here. No
  // flow control either, so Ctrl-S and Ctrl-Q are keys too.
  single.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  single.c_iflag &= ~static_cast<tcflag_t>(IXON);
  single.c_cc[VMIN] = 1;
  single.c_cc[VTIME] = 0;
  foundSettings = found;
  singleKeySettings = single;

  PromptSignals signals;
  handlePromptSignals(signals);
  if (setTerminal(single) == 0 && readByte()) discardKeyTail();
  endPrompt(signals);
}

}  // namespace vrix::host
