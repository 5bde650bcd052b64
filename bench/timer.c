/* Runs one command and prints, on one line, the nanoseconds from just before
 * it was started until it had ended, and the peak resident memory in KiB of
 * the largest process it ran (the command or anything it started and waited
 * for).
 *
 *   timer [-t SIZE FILE]... -- PROGRAM [ARG]...
 *
 * -t cuts FILE back to SIZE bytes before the clock starts, so a run that
 * appends finds the same file every time. The command gets /dev/null as
 * standard input and output and the timer's standard error; a command that
 * cannot be started or does not end with status 0 makes the timer fail. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int usage(void) {
  fprintf(stderr, "usage: timer [-t SIZE FILE]... -- PROGRAM [ARG]...\n");
  return 2;
}

static long long nanoseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

int main(int argc, char** argv) {
  int at = 1;
  while (at < argc && strcmp(argv[at], "--") != 0) {
    if (strcmp(argv[at], "-t") != 0 || at + 2 >= argc) return usage();
    char* end = NULL;
    long long size = strtoll(argv[at + 1], &end, 10);
    if (*argv[at + 1] == '\0' || *end != '\0' || size < 0) return usage();
    if (truncate(argv[at + 2], (off_t)size) != 0) {
      fprintf(stderr, "timer: %s: %s\n", argv[at + 2], strerror(errno));
      return 1;
    }
    at += 3;
  }
  if (at + 1 >= argc) return usage();
  char** command = argv + at + 1;

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) != 0) {
    fprintf(stderr, "timer: cannot prepare the command\n");
    return 1;
  }

  long long start = nanoseconds();
  pid_t child;
  int code = posix_spawn(&child, command[0], &actions, NULL, command, environ);
  if (code != 0) {
    fprintf(stderr, "timer: %s: %s\n", command[0], strerror(code));
    return 1;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      fprintf(stderr, "timer: wait: %s\n", strerror(errno));
      return 1;
    }
  }
  long long elapsed = nanoseconds() - start;
  posix_spawn_file_actions_destroy(&actions);

  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "timer: %s did not end with status 0\n", command[0]);
    return 1;
  }
  struct rusage usage_of_children;
  getrusage(RUSAGE_CHILDREN, &usage_of_children);
  printf("%lld %ld\n", elapsed, usage_of_children.ru_maxrss);
  return 0;
}
