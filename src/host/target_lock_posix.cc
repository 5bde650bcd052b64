// The target lock on POSIX: a record lock of the open file (F_OFD_SETLK)
// on one byte of the user's lock file (lock_place_posix.cc), the byte the
// key chooses, so that one file serves every target and is never made or
// removed by a run but the user's first: a run on a disk makes no entry in
// its journal for the lock. A lock of the open file goes with it, whatever
// way the run ends, and no command the run starts holds it.
//
// Once taken, the lock file's page that holds the byte is mapped into
// memory and its descriptor closed: the mapping keeps the open file, and
// so the lock, to the end of the run (or until it is unmapped); the lock
// costs the run no descriptor while the target and the appendix are open,
// and the mapping, which the system lists for the process, tells a run
// started below this one who holds the lock.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/fault_seam.h"
#include "host/internal/directory_listing.h"
#include "host/internal/lock_calls_posix.h"
#include "host/internal/lock_primitives.h"
#include "host/internal/whole_file.h"

namespace vrix::host {
namespace {

constexpr long kFirstPauseNanoseconds = 10L * 1000 * 1000;
constexpr long kLongestPauseNanoseconds = 100L * 1000 * 1000;

Status failed(int code) { return Status{classify(code), code}; }

struct flock byteOf(const LockMeans& means, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(means.offset);
  range.l_len = 1;
  return range;
}

template <typename Number>
bool numberOf(std::string_view word, Number& value, int base) {
  const auto read = std::from_chars(word.data(), word.data() + word.size(), value, base);
  return read.ec == std::errc{} && read.ptr == word.data() + word.size();
}

}  // namespace

LockAttempt tryLockMeans(LockMeans& means) {
  struct flock range = byteOf(means, F_WRLCK);
  if (lockCall([&] { return ::fcntl(means.descriptor, F_OFD_SETLK, &range); }) == 0) {
    return LockAttempt{Attempt::taken, {}};
  }
  if (errno == EAGAIN || errno == EACCES) return LockAttempt{Attempt::busy, {}};
  return LockAttempt{Attempt::failed, failed(errno)};  // ENOLCK, or no such locks here
}

LockAttempt waitLockMeans(LockMeans& means, std::chrono::milliseconds bound) {
  // No blocking call waits with a bound here: the lock is tried again
  // after pauses that grow from 10 ms to 100 ms, so a run waiting behind
  // another starts within a tenth of a second of the other's end.
  // The run that held the lock worked on the target's directory meanwhile
  // (its companion, its block, an editor's rename): nothing kept from
  // before the wait answers for it now.
  forgetListings();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  long pause = kFirstPauseNanoseconds;
  for (;;) {
    // The seam stands for the clock here: ETIMEDOUT is the bound passing.
    int code = 0;
    do {
      code = injectedFault(Call::lockWait).error;
    } while (code == EINTR);
    if (code == ETIMEDOUT) return LockAttempt{Attempt::busy, {}};
    if (code != 0) return LockAttempt{Attempt::failed, failed(code)};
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
  void* mapping =
      ::mmap(nullptr, 1, PROT_READ, MAP_SHARED, means.descriptor, static_cast<off_t>(means.offset));
  if (mapping == MAP_FAILED) return;
  means.held = mapping;
  ::close(means.descriptor);
  means.descriptor = -1;
}

void releaseLockMeans(LockMeans& means) {
  // The last reference to the open file lets the lock go; the file stays
  // for the next run.
  if (means.held != nullptr) ::munmap(means.held, 1);
  if (means.descriptor >= 0) ::close(means.descriptor);
  means = LockMeans{};
}

bool tellsLockHolders() { return true; }

Holding holdsLockMeans(const LockMeans& means, long long id) {
  // A run holds its lock by the lock file's page mapped at the key's
  // offset, which the system lists among its mappings as "START-END PERMS
  // OFFSET MAJOR:MINOR INODE PATH", the offset and the device's numbers in
  // hexadecimal. Of a process this user may not look into, the host
  // cannot tell.
  const std::optional<std::string> maps = readWholeFile("/proc/" + std::to_string(id) + "/maps");
  if (!maps) return Holding::cannotTell;
  std::string_view rest(*maps);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::vector<std::string_view> words = wordsOf(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (words.size() < 5) continue;
    const std::string_view device = words[3];
    const std::size_t colon = device.find(':');
    if (colon == std::string_view::npos) continue;
    unsigned long long offset = 0;
    unsigned long majorPart = 0;
    unsigned long minorPart = 0;
    unsigned long long inode = 0;
    if (numberOf(words[2], offset, 16) && numberOf(device.substr(0, colon), majorPart, 16) &&
        numberOf(device.substr(colon + 1), minorPart, 16) && numberOf(words[4], inode, 10) &&
        offset == static_cast<unsigned long long>(means.offset) && inode == means.file &&
        majorPart == major(static_cast<dev_t>(means.volume)) &&
        minorPart == minor(static_cast<dev_t>(means.volume))) {
      return Holding::holds;
    }
  }
  return Holding::holdsNot;
}

}  // namespace vrix::host
