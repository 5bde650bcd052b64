// Runs a piece of a test in a forked child, for what must not touch the
// test process itself: resource limits, another user, standard handles
// moved elsewhere. The child reports by returning a short text, which the
// parent compares; a child that dies of a signal reports that instead.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace vrix::support {

inline std::string reportFromChild(const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) return "<no pipe>";
  pid_t child = ::fork();
  if (child < 0) return "<no fork>";
  if (child == 0) {
    ::close(channel[0]);
    std::string report;
    try {
      report = body();
    } catch (...) {
      report = "<exception>";
    }
    std::size_t done = 0;
    while (done < report.size()) {
      ssize_t n = ::write(channel[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);  // no atexit handlers: the test framework belongs to the parent
  }
  ::close(channel[1]);
  std::string report;
  char buffer[512];
  for (;;) {
    ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n > 0) {
      report.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return report + "<signal " + std::to_string(WTERMSIG(status)) + ">";
  return report;
}

}  // namespace vrix::support
