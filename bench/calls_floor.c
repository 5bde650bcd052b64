/* The typical run's system calls and nothing else: the very calls VRIX makes
 * for `vrix NOTE.TXT` on the benchmark's drive, in its order, as strace
 * shows them for this version (the standard handles looked at, the four
 * signals it ignores, the working directory, the locator and the settings
 * found in lower case, the target looked up, the command started with vfork
 * and execve and waited for, the target looked up again, the lock's
 * directory, user database, home, lock file, byte and mapping, and the
 * scan's read of the last 512 bytes). Straight-line C, linked statically as
 * VRIX is: what is left of VRIX's run beyond this is VRIX's own code, not the
 * calls it makes. Should VRIX's calls change, this must follow them.
 *
 *   calls_floor DRIVE LOCK-FILE HOME
 *
 * DRIVE is the benchmark's drive (the working directory), LOCK-FILE the
 * user's lock file and HOME the directory it lies in. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

/* A settings file: its DOS name asked for first, then the file as stored. */
static void readSettings(const char* dosName, const char* stored) {
  struct stat info;
  char bytes[512];
  stat(dosName, &info);
  int fd = open(stored, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) _exit(1);
  fstat(fd, &info);
  if (read(fd, bytes, sizeof bytes) < 0) _exit(1);
  close(fd);
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const char* drive = argv[1];
  char path[4096];
  struct stat info;

  struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  poll(standard, 3, 0);
  const int quiet[4] = {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ};
  struct sigaction ignore = {0}, byDefault = {0}, before;
  ignore.sa_handler = SIG_IGN;
  byDefault.sa_handler = SIG_DFL;
  for (int i = 0; i < 4; i++) sigaction(quiet[i], &ignore, &before);
  char here[256];
  if (getcwd(here, sizeof here) == NULL) return 1;

  char stored[4096];
  snprintf(path, sizeof path, "%s/VRIX.CFG", drive);
  snprintf(stored, sizeof stored, "%s/vrix.cfg", drive);
  readSettings(path, stored);
  snprintf(path, sizeof path, "%s/VRIX/CONFIG.KOB", drive);
  snprintf(stored, sizeof stored, "%s/VRIX/config.kob", drive);
  readSettings(path, stored);

  char target[4096];
  snprintf(target, sizeof target, "%s/note.txt", drive);
  stat("NOTE.TXT", &info);
  stat(target, &info);
  char* command[] = {"/bin/sh", "-c", ": ./note.txt", 0};
  pid_t child = vfork();
  if (child == 0) {
    for (int i = 0; i < 4; i++) sigaction(quiet[i], &byDefault, NULL);
    execve("/bin/sh", command, environ);
    _exit(127);
  }
  if (child < 0) return 1;
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }

  snprintf(path, sizeof path, "%s/NOTE.TXT", drive);
  stat(path, &info);
  stat(target, &info);
  int directory = open(drive, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct statfs system;
  long flags = 0;
  fstat(directory, &info);
  fstatfs(directory, &system);
  ioctl(directory, FS_IOC_GETFLAGS, &flags);
  close(directory);
  geteuid();
  char users[4096];
  int database = open("/etc/passwd", O_RDONLY | O_CLOEXEC);
  if (database < 0 || read(database, users, sizeof users) < 0) return 1;
  close(database);
  stat(argv[3], &info);
  int lock = open(argv[2], O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (lock < 0) return 1;
  fstat(lock, &info);
  /* A byte as far out as VRIX's, whose key picks one of 2^40 pages: which
   * byte it is does not change what the lock costs. */
  const off_t at = (off_t)0xa1f5167b72000LL;
  struct flock range = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = at, .l_len = 1};
  if (fcntl(lock, F_OFD_SETLK, &range) != 0) return 1;
  mmap(NULL, 1, PROT_READ, MAP_SHARED, lock, at);
  close(lock);

  char tail[512];
  int fd = open(target, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 1;
  fstat(fd, &info);
  if (pread(fd, tail, sizeof tail, info.st_size > 511 ? info.st_size - 511 : 0) < 0) return 1;
  close(fd);
  _exit(0);
}
