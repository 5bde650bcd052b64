/* The floor of the typical run once more, with the least start the host
 * offers: `vfork` and `execve` of `/bin/sh -c ': ./note.txt'`, then wait.
 * Unlike the C library's `posix_spawn` (floor.c), whose child puts back
 * every signal's disposition before the exec, this child does nothing but
 * the exec: the start VRIX's own comes closest to. Linked statically, as
 * floor.c is. */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(void) {
  char* command[] = {"/bin/sh", "-c", ": ./note.txt", 0};
  pid_t child = vfork();
  if (child == 0) {
    execve("/bin/sh", command, environ);
    _exit(127);
  }
  if (child < 0) return 1;
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return 0;
}
