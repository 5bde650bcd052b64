/* The least that any program running the pre-command `: NOTE.TXT` can cost:
 * start the shell with it and wait for it to end. Nothing else. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char** environ;

int main(void) {
  char* command[] = {"sh", "-c", ": NOTE.TXT", 0};
  pid_t child;
  if (posix_spawn(&child, "/bin/sh", 0, 0, command, environ) != 0) return 1;
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return 0;
}
