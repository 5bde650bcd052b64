// The standard descriptors at start: one the caller closed (`>&-`, a
// daemon) would otherwise be the number the program's next open gets, and
// its report would be written into the user's file.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "host/host.h"

namespace vrix::host {

void guardStandardHandles() {
  // One question for the three: poll marks a closed descriptor POLLNVAL.
  std::array<pollfd, 3> standard{};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    standard[static_cast<std::size_t>(fd)].fd = fd;
  int answered = -1;
  do {
    answered = ::poll(standard.data(), standard.size(), 0);
  } while (answered < 0 && errno == EINTR);
  if (answered == 0) return;  // all three open
  const std::string null = devicePath(Device::null);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Where poll itself failed, each one is asked alone.
    const bool closed = answered > 0
                            ? (standard[static_cast<std::size_t>(fd)].revents & POLLNVAL) != 0
                            : ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    if (!closed) continue;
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
