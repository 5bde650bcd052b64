// The target lock on POSIX: flock on an empty file of the program's own,
// one for each target path, in a directory that only the user can write
// (vrix-UID under /dev/shm, else under /tmp, made 0700 and checked: the
// user's own, a directory, not a link, no rights for others). The place
// does not depend on the environment, so a run started with a cleared
// environment meets the same lock.
//
// Once taken, the lock file is mapped into memory and its descriptor
// closed: a flock lock belongs to the open file, which the mapping keeps,
// so the lock stays to the end of the run (or until it is unmapped) and
// costs the run no descriptor while the target and the appendix are open.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/fault_seam.h"
#include "host/internal/lock_primitives.h"
#include "host/internal/whole_file.h"

namespace vrix::host {
namespace {

// A lock file removed or replaced while this run waited for it (by its
// holder as it let go, or by a cleaner of /tmp) is opened again, this many
// times at most in one try.
constexpr int kReopenings = 8;
constexpr long kFirstPauseNanoseconds = 10L * 1000 * 1000;
constexpr long kLongestPauseNanoseconds = 100L * 1000 * 1000;

Status failed(int code) { return Status{classify(code), code}; }

// Asks the seam for one attempt of a lock step, retrying an interruption
// as the step itself would: 0, or the error the attempt meets.
int injected() {
  int code = 0;
  do {
    code = injectedFault(Call::lock).error;
  } while (code == EINTR);
  return code;
}

// The file system held in memory where the host has one: a lock file made
// and removed there costs a small part of what it costs on a disk, whose
// journal records both, and every run pays it. The same place for every
// process of the machine, whatever its environment.
const std::string& lockBase() {
  static const std::string base = [] {
    struct stat info {};
    const bool memory = ::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode);
    return std::string(memory ? "/dev/shm" : "/tmp");
  }();
  return base;
}

// Asked each time: the user is whoever the process is now.
std::string directoryPath() { return lockBase() + "/vrix-" + std::to_string(::geteuid()); }

std::string lockFilePath(const LockMeans& means) { return directoryPath() + "/" + means.name; }

// The user's own lock directory, made if it is not there, open; or -1 with
// errno set. Anything else at its place (another user's directory, a link,
// a directory others may write in) is refused, never used.
int openDirectory(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int dir = ::open(path.c_str(), kFlags);
  if (dir < 0 && errno == ENOENT) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    dir = ::open(path.c_str(), kFlags);
  }
  if (dir < 0) return -1;
  struct stat info {};
  const int code = ::fstat(dir, &info) != 0                                   ? errno
                   : info.st_uid != ::geteuid() || (info.st_mode & 077U) != 0 ? EPERM
                                                                              : 0;
  if (code == 0) return dir;
  ::close(dir);
  errno = code;
  return -1;
}

// Whether the lock's path still names the file open as its descriptor,
// whose identity the means keep for letting it go.
bool stillNamed(LockMeans& means) {
  struct stat open {};
  struct stat named {};
  if (::fstat(means.descriptor, &open) != 0 || ::stat(lockFilePath(means).c_str(), &named) != 0) {
    return false;
  }
  means.volume = static_cast<std::uint64_t>(open.st_dev);
  means.file = static_cast<std::uint64_t>(open.st_ino);
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

int flockRetrying(int fd, int operation) {
  int result = 0;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

LockName lockNameOf(const std::string& hostPath) {
  LockName name{hostPath, false};
  struct stat info {};
  if (::stat(hostPath.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) name.device = true;
  // The directory resolved, so that every spelling of it (a link, dots)
  // gives one lock; the last component as spelled, so that an editor's
  // rename over the target keeps the name the lock goes by.
  const std::size_t slash = hostPath.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : hostPath.substr(0, slash);
  const std::string last = slash == std::string::npos ? "/" + hostPath : hostPath.substr(slash);
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(directory.c_str(), nullptr),
                                                         &std::free);
  if (real == nullptr) return name;
  const std::string resolved(real.get());
  name.path = (resolved == "/" ? "" : resolved) + last;
  return name;
}

Status openLockMeans(const std::string& key, LockMeans& means) {
  releaseLockMeans(means);
  if (const int code = injected(); code != 0) return failed(code);
  const int dir = openDirectory(directoryPath());
  if (dir < 0) return failed(errno);
  const std::string file = key + ".lock";
  int fd = -1;
  do {
    fd = ::openat(dir, file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  const int code = errno;
  ::close(dir);
  if (fd < 0) return failed(code);
  means.descriptor = fd;
  means.name = file;
  return Status{};
}

LockAttempt tryLockMeans(LockMeans& means) {
  for (int opening = 0; opening <= kReopenings; ++opening) {
    if (const int code = injected(); code != 0) return LockAttempt{Attempt::failed, failed(code)};
    if (flockRetrying(means.descriptor, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return LockAttempt{Attempt::busy, {}};
      return LockAttempt{Attempt::failed, failed(errno)};  // ENOLCK, or no flock here
    }
    if (stillNamed(means)) return LockAttempt{Attempt::taken, {}};
    // Locked a file that is no longer the lock's (its holder removed it
    // as it let go, or a cleaner of /tmp did): take the lock's own.
    const std::string key = means.name.substr(0, means.name.size() - std::string(".lock").size());
    if (const Status reopened = openLockMeans(key, means); !reopened.ok()) {
      return LockAttempt{Attempt::failed, reopened};
    }
  }
  // Other runs are taking and letting go of it all the while: held.
  return LockAttempt{Attempt::busy, {}};
}

LockAttempt waitLockMeans(LockMeans& means, std::chrono::milliseconds bound) {
  // No blocking call waits with a bound here: the lock is tried again
  // after pauses that grow from 10 ms to 100 ms, so a run waiting behind
  // another starts within a tenth of a second of the other's end.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  long pause = kFirstPauseNanoseconds;
  for (;;) {
    // The seam stands for the clock here: ETIMEDOUT is the bound passing.
    if (const int code = injected(); code != 0) {
      if (code == ETIMEDOUT) return LockAttempt{Attempt::busy, {}};
      return LockAttempt{Attempt::failed, failed(code)};
    }
    timespec rest{0, pause};
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
    pause = std::min(pause * 2, kLongestPauseNanoseconds);
    const LockAttempt attempt = tryLockMeans(means);
    if (attempt.result != Attempt::busy || std::chrono::steady_clock::now() >= deadline) {
      return attempt;
    }
  }
}

void keepLockMeans(LockMeans& means) {
  if (means.descriptor < 0) return;
  means.taken = true;
  // Should no mapping be had, the descriptor keeps the lock instead.
  void* mapping = ::mmap(nullptr, 1, PROT_READ, MAP_SHARED, means.descriptor, 0);
  if (mapping == MAP_FAILED) return;
  means.held = mapping;
  ::close(means.descriptor);
  means.descriptor = -1;
}

void releaseLockMeans(LockMeans& means) {
  // The holder removes the lock file before it lets go, so that no file is
  // left behind for each target; a run that opened it before and takes it
  // now finds it no longer named so, and opens the lock's file anew.
  struct stat named {};
  const std::string path = lockFilePath(means);
  if (means.taken && ::stat(path.c_str(), &named) == 0 &&
      static_cast<std::uint64_t>(named.st_dev) == means.volume &&
      static_cast<std::uint64_t>(named.st_ino) == means.file) {
    ::unlink(path.c_str());
  }
  if (means.held != nullptr) ::munmap(means.held, 1);
  if (means.descriptor >= 0) ::close(means.descriptor);
  means = LockMeans{};
}

long long lockHolder(const LockMeans& means) {
  struct stat info {};
  if (means.descriptor < 0 || ::fstat(means.descriptor, &info) != 0) return 0;
  const std::optional<std::string> locks = readWholeFile("/proc/locks");
  if (!locks) return 0;
  // Linux lists every lock as "N: FLOCK ADVISORY WRITE PID MAJOR:MINOR:INODE
  // START END", the device's numbers in hexadecimal; a lock waited for has
  // "->" before its kind, and is no holder.
  std::string_view rest(*locks);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::vector<std::string_view> words = wordsOf(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (words.size() < 6 || words[1] != "FLOCK") continue;
    const std::string_view where = words[5];
    const std::size_t first = where.find(':');
    const std::size_t second = where.find(':', first == std::string_view::npos ? 0 : first + 1);
    if (second == std::string_view::npos) continue;
    unsigned long majorPart = 0;
    unsigned long minorPart = 0;
    unsigned long long inode = 0;
    long long holder = 0;
    const auto number = [](std::string_view word, auto& value, int base) {
      const auto read = std::from_chars(word.data(), word.data() + word.size(), value, base);
      return read.ec == std::errc{} && read.ptr == word.data() + word.size();
    };
    if (number(where.substr(0, first), majorPart, 16) &&
        number(where.substr(first + 1, second - first - 1), minorPart, 16) &&
        number(where.substr(second + 1), inode, 10) && number(words[4], holder, 10) &&
        majorPart == major(info.st_dev) && minorPart == minor(info.st_dev) &&
        inode == info.st_ino) {
      return holder;
    }
  }
  return 0;
}

}  // namespace vrix::host
