#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/trace.h"

namespace vrix::host {
namespace {

// The trace file's descriptor: opened at the first line, -1 when there is
// no trace or it cannot be opened (then it is not tried again).
struct TraceFile {
  bool asked = false;
  int fd = -1;
};

TraceFile& traceFile() {
  static TraceFile file;
  if (!file.asked) {
    file.asked = true;
    const char* name = std::getenv("VRIX_TRACE");
    if (name != nullptr && *name != '\0') {
      // Not inherited by the commands the program runs. The trace shows
      // every setting, a pre-command's arguments included, so a new trace
      // file is for its owner's eyes only.
      file.fd = ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
    }
  }
  return file;
}

}  // namespace

bool tracing() {
  const char* name = std::getenv("VRIX_TRACE");
  return name != nullptr && *name != '\0';
}

void trace(std::string_view line) {
  if (!tracing()) return;
  const int fd = traceFile().fd;
  if (fd < 0) return;
  std::string whole(line);
  whole.push_back('\n');
  // One write per line, so lines of runs that share a trace do not mix.
  const char* at = whole.data();
  std::size_t left = whole.size();
  while (left > 0) {
    const ssize_t wrote = ::write(fd, at, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    at += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
}

}  // namespace vrix::host
