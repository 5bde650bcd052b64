// The standard descriptors at start: one the caller closed (`>&-`, a
// daemon) would otherwise be the number the program's next open gets, and
// its report would be written into the user's file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/host.h"

namespace vrix::host {
namespace {

bool isClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

void guardStandardHandles() {
  const std::string null = devicePath(Device::null);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!isClosed(fd)) continue;
    // Open for the direction the stream has, and inherited by commands, so
    // that they start with no standard descriptor free either.
    int opened = -1;
    do {
      opened = ::open(null.c_str(), (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    } while (opened < 0 && errno == EINTR);
    // Without a null device there is nothing to put in place; the run goes
    // on as it would have.
    if (opened < 0) return;
    // The lowest free number: this one, as the lower ones are open.
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace vrix::host
