// The console: the terminal test of the standard handles, the program's
// own output and the key prompt's wait.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "host/host.h"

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

int setTerminal(const termios& settings) {
  int result = 0;
  do {
    result = ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Reads one byte; false at end of input or on a failure.
bool readByte() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

void discardKeyTail() {
  for (;;) {
    pollfd waiting{STDIN_FILENO, POLLIN, 0};
    int ready = ::poll(&waiting, 1, kKeyTailMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (waiting.revents & POLLIN) == 0) return;
    unsigned char bytes[64];
    ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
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

void waitForKey() {
  pause();
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;  // no terminal to wait on

  // Keys typed before the prompt do not answer it. They are discarded
  // before the switch, so whatever the terminal delivers once it is in
  // single-key mode was typed after the prompt appeared.
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  termios single = saved;
  // No line editing, no echo, and no signal keys: Ctrl-C is a key here. No
  // flow control either, so Ctrl-S and Ctrl-Q are keys too.
  single.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  single.c_iflag &= ~static_cast<tcflag_t>(IXON);
  single.c_cc[VMIN] = 1;
  single.c_cc[VTIME] = 0;
  if (setTerminal(single) != 0) return;

  if (readByte()) discardKeyTail();
  setTerminal(saved);
}

}  // namespace vrix::host
