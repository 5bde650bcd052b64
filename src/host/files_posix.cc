// Files by handle: open, create, read, write, position and close.
//
// Each operation asks the fault seam at each attempt, before the system
// call, so a test can fail any one of them with a chosen errno and nothing
// happens (but for a close, which lets the handle go whatever the answer).
// An injected EINTR meets the same retry loop as a real one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/fault_seam.h"
#include "host/host.h"
#include "host/internal/directory_listing.h"
#include "host/internal/file_length.h"

namespace vrix::host {
namespace {

Status failed(int code) { return Status{classify(code), code}; }

int openRetrying(Call call, const char* path, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = injectedFailure(call) ? -1 : ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Closes `fd` and reports the host's answer. Linux releases the handle even
// when close is interrupted, so EINTR counts as done and is never retried:
// a retry could close a handle that another open has just been given.
int closeOnce(int fd) {
  if (::close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

int accessFlags(Access access) {
  switch (access) {
    case Access::readOnly: return O_RDONLY;
    case Access::writeOnly: return O_WRONLY;
    case Access::readWrite: return O_RDWR;
  }
  return O_RDONLY;
}

Positioned seek(Handle handle, off_t offset, int whence) {
  off_t at = injectedFailure(Call::seek) ? -1 : ::lseek(handle, offset, whence);
  if (at < 0) return Positioned{failed(errno), 0};
  return Positioned{Status{}, static_cast<std::int64_t>(at)};
}

}  // namespace

Opened openExisting(const std::string& path, Access access, WhenHeld) {
  // No open here meets a file held without sharing: nothing to wait for.
  // No O_CREAT and no O_TRUNC: an open never makes or shortens a file.
  // O_NOCTTY keeps a terminal opened by name from becoming ours.
  int fd = openRetrying(Call::open, path.c_str(), accessFlags(access) | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) return Opened{failed(errno), -1, false, {}};

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int code = errno;
    closeOnce(fd);
    return Opened{failed(code), -1, false, {}};
  }
  // A directory opens read-only on this host; the program only ever wants
  // files, so it is refused the way a write open of it is.
  if (S_ISDIR(info.st_mode)) {
    closeOnce(fd);
    return Opened{failed(EISDIR), -1, false, {}};
  }
  // The same answer tells the file's identity and length, so the same-file
  // test and the first question for the length need not ask again.
  return Opened{Status{}, fd, S_ISCHR(info.st_mode),
                FileIdentity{true, static_cast<std::uint64_t>(info.st_dev),
                             static_cast<std::uint64_t>(info.st_ino)},
                S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : -1};
}

Status createEmpty(const std::string& path) {
  // No O_TRUNC: should the file have appeared since the caller looked, it
  // keeps its bytes.
  int fd =
      openRetrying(Call::create, path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666);
  // Its directory's listing no longer holds every entry.
  forgetListings();
  if (fd < 0) return failed(errno);
  if (int code = closeOnce(fd); code != 0) return failed(code);
  return Status{};
}

namespace {

// The read loop of readBytes and readBytesAt: `at` is the offset to read
// from, or negative for the current position.
Transferred readLoop(Handle handle, std::int64_t at, void* into, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(into);
  std::size_t got = 0;
  // The seam answers for the first attempt and for each retry after an
  // interruption. A sequential read that came back short goes on only to
  // meet the end of the file, and that is no new attempt.
  bool asking = true;
  do {
    ssize_t n = -1;
    if (!(asking && injectedFailure(Call::read))) {
      n = at < 0 ? ::read(handle, bytes + got, size - got)
                 : ::pread(handle, bytes + got, size - got,
                           static_cast<off_t>(at) + static_cast<off_t>(got));
    }
    asking = false;
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      // A positioned read, made only of a file that has positions, comes
      // back short at the file's end: asking again would only hear so.
      if (at >= 0 && got < size) break;
    } else if (n == 0) {
      break;  // end of file: the short count says so
    } else if (errno == EINTR) {
      asking = true;
    } else {
      // A short count means end of file to the caller, so bytes read before
      // a failure are not handed on as if the file ended there.
      return Transferred{failed(errno), 0};
    }
  } while (asking || got < size);
  return Transferred{Status{}, got};
}

}  // namespace

Transferred readBytes(Handle handle, void* into, std::size_t size) {
  return readLoop(handle, -1, into, size);
}

Transferred readSome(Handle handle, void* into, std::size_t size) {
  for (;;) {
    const ssize_t n = injectedFailure(Call::read) ? -1 : ::read(handle, into, size);
    if (n >= 0) return Transferred{Status{}, static_cast<std::size_t>(n)};
    if (errno != EINTR) return Transferred{failed(errno), 0};
  }
}

ReadAt readBytesAt(Handle handle, std::int64_t offset, void* into, std::size_t size) {
  // One call where a seek and a read would be two; the seam still answers
  // for the positioning first, then for the read.
  if (offset < 0) return ReadAt{failed(EINVAL), {}};
  if (injectedFailure(Call::seek)) return ReadAt{failed(errno), {}};
  Transferred read = readLoop(handle, offset, into, size);
  // A handle without positions (a pipe) fails the read as it would fail
  // the seek.
  if (read.status.code == ESPIPE) return ReadAt{read.status, {}};
  return ReadAt{Status{}, read};
}

Transferred writeBytes(Handle handle, const void* from, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(from);
  std::size_t taken = 0;
  std::size_t limit = size;  // what the host takes in all
  // Every attempt asks the seam: the first, each retry after an
  // interruption, and each attempt after the host took part of the write,
  // where a host tells why it took no more.
  for (;;) {
    const Fault fault = injectedFault(Call::write);
    std::size_t attempt = limit - taken;
    if (fault.shortCount >= 0 && static_cast<unsigned long long>(fault.shortCount) < attempt) {
      attempt = static_cast<std::size_t>(fault.shortCount);
      limit = taken + attempt;
    }
    if (fault.partCount > 0 && static_cast<unsigned long long>(fault.partCount) < attempt) {
      attempt = static_cast<std::size_t>(fault.partCount);
    }
    if (fault.error == 0 && attempt == 0) break;
    errno = fault.error;
    const ssize_t n = fault.error != 0 ? -1 : ::write(handle, bytes + taken, attempt);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
      if (taken == limit) break;
    } else if (n == 0) {
      break;  // the host takes nothing more without saying why
    } else if (errno != EINTR) {
      // Refused for want of room after taking some bytes: that is a short
      // write (a full disk, a quota or a file-size limit) and the count
      // tells the caller. Refused otherwise, or before taking any byte: a
      // failure, as the host reported it; the bytes it took stay.
      if (taken > 0 && classify(errno) == Failure::diskFull) break;
      return Transferred{failed(errno), 0};
    }
  }
  return Transferred{Status{}, taken};
}

Positioned seekTo(Handle handle, std::int64_t offset) {
  return seek(handle, static_cast<off_t>(offset), SEEK_SET);
}

Positioned seekToEnd(Handle handle) { return seek(handle, 0, SEEK_END); }

Positioned currentPosition(Handle handle) { return seek(handle, 0, SEEK_CUR); }

Positioned fileLengthOf(Handle handle) {
  // A regular file's length is its size, told without moving anything;
  // any other file is asked by seeking to its end and back.
  if (injectedFailure(Call::seek)) return Positioned{failed(errno), 0};
  struct stat info {};
  if (::fstat(handle, &info) == 0 && S_ISREG(info.st_mode)) {
    return Positioned{Status{}, static_cast<std::int64_t>(info.st_size)};
  }
  return lengthBySeeking(handle);
}

Status setFileLength(Handle handle, std::int64_t length) {
  int result = -1;
  do {
    result = injectedFailure(Call::truncate) ? -1 : ::ftruncate(handle, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return failed(errno);
  return Status{};
}

Status closeHandle(Handle handle) {
  // The handle is gone whatever the result, an injected failure included:
  // the caller never uses it again, so keeping it open would only leak it.
  // An injected EINTR is done, as the host's own.
  const int injected = injectedFailure(Call::close) ? errno : 0;
  int code = closeOnce(handle);
  if (injected != 0 && injected != EINTR) code = injected;
  if (code != 0) return failed(code);
  return Status{};
}

Status setUntranslated(Handle) {
  // No handle of this host translates the bytes the way this switch turns
  // off; a terminal's own line settings belong to its user and stay.
  if (Fault fault = injectedFault(Call::untranslated); fault.error != 0) {
    return failed(fault.error);
  }
  return Status{};
}

}  // namespace vrix::host
