// A command is started by a child that borrows the program's memory and
// stack until it runs the interpreter: nothing is copied, and the child
// makes only the calls the command needs, each of them safe there.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "host/internal/command_start.h"

namespace vrix::host {
namespace {

// The child's whole life. It writes only to `execError`, which the program
// reads once the child has run the interpreter or ended, and it never
// returns into the frames it shares with the program.
[[noreturn]] void runInChild(const CommandStart& start, const struct sigaction& byDefault,
                             volatile int& execError) {
  for (const int signal : start.defaults) ::sigaction(signal, &byDefault, nullptr);
  ::execve(start.program, start.arguments, start.environment);
  execError = errno;
  ::_exit(127);
}

// A child whose exec failed has ended already, or is about to.
void reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

int startCommand(const CommandStart& start, pid_t& child) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  volatile int execError = 0;
  // The program waits here until the child has run the interpreter or
  // ended.
  const pid_t started = ::vfork();
  if (started == 0) runInChild(start, byDefault, execError);
  if (started < 0) return errno;
  if (execError != 0) {
    reap(started);
    return execError;
  }
  child = started;
  return 0;
}

}  // namespace vrix::host
