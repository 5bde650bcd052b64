#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/trace.h"

namespace vrix::host {
namespace {

// How a line reaches the trace file.
enum class Route : std::uint8_t {
  // Opened by name for the line, and closed after it.
  byName,
  // The rest go through descriptor 2, when the trace names the standard
  // error's own file. A file on disk opened anew has an offset of its own,
  // which the commands' writes through their inherited descriptor 2 never
  // move, so they would write over the trace's lines (`VRIX_TRACE=
  // /dev/stderr vrix note.txt >run.log 2>&1`); descriptor 2 shares its
  // offset with them.
  standardErrorFile,
  // A socket (a log service) cannot be opened by name at all; it takes a
  // line without waiting.
  standardErrorSocket,
  // A pipe or a terminal may refuse to be opened by name by another user
  // than its owner's (a run under su or sudo). Its flags are shared with
  // the caller, so it is not made non-blocking: a line goes in pieces, each
  // only when the host says it can take it at once.
  standardErrorStream,
};

// VRIX_TRACE as the run found it at its start; until then (in tests of
// single operations) it is read afresh at every line.
struct TraceSetting {
  bool read = false;
  std::string name;
  Route route = Route::byName;
};

TraceSetting& setting() {
  static TraceSetting instance;
  return instance;
}

const char* traceName() {
  if (setting().read) return setting().name.empty() ? nullptr : setting().name.c_str();
  const char* name = std::getenv("VRIX_TRACE");
  return name != nullptr && *name != '\0' ? name : nullptr;
}

// The route to `name`: descriptor 2 when the name is the standard error's
// file (`/dev/stderr`, `/dev/fd/2` or the file itself, told by identity)
// and descriptor 2 can write; else the name.
Route routeTo(const char* name) {
  struct stat named {};
  struct stat standardError {};
  if (::stat(name, &named) != 0 || ::fstat(STDERR_FILENO, &standardError) != 0) {
    return Route::byName;
  }
  if (named.st_dev != standardError.st_dev || named.st_ino != standardError.st_ino) {
    return Route::byName;
  }
  // Descriptor 2 left open for reading only takes no line.
  const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return Route::byName;
  if (S_ISREG(standardError.st_mode)) return Route::standardErrorFile;
  if (S_ISSOCK(standardError.st_mode)) return Route::standardErrorSocket;
  return Route::standardErrorStream;
}

// Writes `line` on `fd` as far as it goes: one call where it goes at once.
void writeWhole(int fd, const std::string& line, bool socket) {
  const char* at = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t wrote =
        socket ? ::send(fd, at, left, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, at, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    at += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
}

// Writes `line` on a stream shared with the caller without waiting: in
// pieces no larger than a pipe takes whole, each once poll says the
// stream can take bytes; the rest is lost when it cannot.
void writeWhenReady(int fd, const std::string& line) {
  const char* at = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    pollfd ready{fd, POLLOUT, 0};
    const int answered = ::poll(&ready, 1, 0);
    if (answered < 0 && errno == EINTR) continue;
    if (answered != 1 || (ready.revents & POLLOUT) == 0) return;
    const std::size_t piece = left < PIPE_BUF ? left : PIPE_BUF;
    const ssize_t wrote = ::write(fd, at, piece);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    at += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
}

}  // namespace

void readTraceSetting() {
  setting().read = false;
  const char* name = traceName();
  setting().name = name != nullptr ? name : "";
  setting().route = name != nullptr ? routeTo(name) : Route::byName;
  setting().read = true;
}

bool tracing() { return traceName() != nullptr; }

// The trace never changes the run. It holds no descriptor between lines,
// so a run under a tight descriptor limit has as many for its files as
// without the trace; and it never waits: the file is opened non-blocking,
// so a FIFO without a reader refuses the open (ENXIO) and one whose reader
// has stopped reading refuses the write, and the line is lost instead.
void trace(std::string_view line) {
  const char* name = traceName();
  if (name == nullptr) return;
  std::string whole(line);
  whole.push_back('\n');
  const Route route = setting().read ? setting().route : routeTo(name);
  switch (route) {
    case Route::byName: break;
    case Route::standardErrorFile: writeWhole(STDERR_FILENO, whole, false); return;
    case Route::standardErrorSocket: writeWhole(STDERR_FILENO, whole, true); return;
    case Route::standardErrorStream: writeWhenReady(STDERR_FILENO, whole); return;
  }
  // Not inherited by the commands the program runs. The trace shows every
  // setting, a pre-command's arguments included, so a new trace file is for
  // its owner's eyes only.
  int fd = -1;
  do {
    fd = ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  // One write per line, so lines of runs that share a trace do not mix.
  writeWhole(fd, whole, false);
  ::close(fd);
}

}  // namespace vrix::host
