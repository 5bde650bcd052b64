/* The least that any program running the pre-command of the typical run can
 * cost: start the shell with the very command VRIX hands it, `: ./note.txt`
 * (the target NOTE.TXT as the host stores it, below the working directory),
 * and wait for it to end. Nothing else. bench/run links it statically, as
 * the release build of VRIX is linked, and checks that VRIX still runs this
 * command before it times either. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char** environ;

int main(void) {
  char* command[] = {"/bin/sh", "-c", ": ./note.txt", 0};
  pid_t child;
  if (posix_spawn(&child, "/bin/sh", 0, 0, command, environ) != 0) return 1;
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return 0;
}
