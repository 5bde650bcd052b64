#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "host/trace.h"

namespace vrix::host {
namespace {

// VRIX_TRACE as the run found it at its start; until then (in tests of
// single operations) it is read afresh at every line.
struct TraceSetting {
  bool read = false;
  std::string name;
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

}  // namespace

void readTraceSetting() {
  setting().read = false;
  const char* name = traceName();
  setting().name = name != nullptr ? name : "";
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
  // Not inherited by the commands the program runs. The trace shows every
  // setting, a pre-command's arguments included, so a new trace file is for
  // its owner's eyes only.
  int fd = -1;
  do {
    fd = ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  std::string whole(line);
  whole.push_back('\n');
  // One write per line, so lines of runs that share a trace do not mix.
  const char* at = whole.data();
  std::size_t left = whole.size();
  while (left > 0) {
    const ssize_t wrote = ::write(fd, at, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    at += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
  ::close(fd);
}

}  // namespace vrix::host
