// Files by handle: open, create, read, write, position and close.
//
// Each operation asks the fault seam once before it touches the host, so a
// test can fail any one of them with a chosen errno and nothing happens
// (but for a close, which lets the handle go whatever the answer).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/fault_seam.h"
#include "host/host.h"

namespace vrix::host {
namespace {

Status failed(int code) { return Status{classify(code), code}; }

int openRetrying(const char* path, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(path, flags, mode);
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
  if (Fault fault = injectedFault(Call::seek); fault.error != 0) {
    return Positioned{failed(fault.error), 0};
  }
  off_t at = ::lseek(handle, offset, whence);
  if (at < 0) return Positioned{failed(errno), 0};
  return Positioned{Status{}, static_cast<std::int64_t>(at)};
}

}  // namespace

Opened openExisting(const std::string& path, Access access) {
  if (Fault fault = injectedFault(Call::open); fault.error != 0) {
    return Opened{failed(fault.error), -1, false};
  }
  // No O_CREAT and no O_TRUNC: an open never makes or shortens a file.
  // O_NOCTTY keeps a terminal opened by name from becoming ours.
  int fd = openRetrying(path.c_str(), accessFlags(access) | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) return Opened{failed(errno), -1, false};

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int code = errno;
    closeOnce(fd);
    return Opened{failed(code), -1, false};
  }
  // A directory opens read-only on this host; the program only ever wants
  // files, so it is refused the way a write open of it is.
  if (S_ISDIR(info.st_mode)) {
    closeOnce(fd);
    return Opened{failed(EISDIR), -1, false};
  }
  return Opened{Status{}, fd, S_ISCHR(info.st_mode)};
}

Status createEmpty(const std::string& path) {
  if (Fault fault = injectedFault(Call::create); fault.error != 0) return failed(fault.error);
  // No O_TRUNC: should the file have appeared since the caller looked, it
  // keeps its bytes.
  int fd = openRetrying(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return failed(errno);
  if (int code = closeOnce(fd); code != 0) return failed(code);
  return Status{};
}

Transferred readBytes(Handle handle, void* into, std::size_t size) {
  if (Fault fault = injectedFault(Call::read); fault.error != 0) {
    return Transferred{failed(fault.error), 0};
  }
  auto* bytes = static_cast<unsigned char*>(into);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(handle, bytes + got, size - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;  // end of file: the short count says so
    } else if (errno != EINTR) {
      // A short count means end of file to the caller, so bytes read before
      // a failure are not handed on as if the file ended there.
      return Transferred{failed(errno), 0};
    }
  }
  return Transferred{Status{}, got};
}

Transferred writeBytes(Handle handle, const void* from, std::size_t size) {
  Fault fault = injectedFault(Call::write);
  if (fault.error != 0) return Transferred{failed(fault.error), 0};
  // A short count from the seam: the host takes that many bytes (they really
  // reach the file) and refuses the rest.
  std::size_t limit = size;
  if (fault.shortCount >= 0 && static_cast<unsigned long long>(fault.shortCount) < size) {
    limit = static_cast<std::size_t>(fault.shortCount);
  }

  const auto* bytes = static_cast<const unsigned char*>(from);
  std::size_t taken = 0;
  while (taken < limit) {
    ssize_t n = ::write(handle, bytes + taken, limit - taken);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;  // the host takes nothing more without saying why
    } else if (errno != EINTR) {
      // Refused after taking some bytes: that is a short write (a full disk
      // or a file-size limit) and the count tells the caller. Refused before
      // taking any: a failure.
      if (taken > 0) break;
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

Status closeHandle(Handle handle) {
  Fault fault = injectedFault(Call::close);
  // The handle is gone whatever the result, an injected failure included:
  // the caller never uses it again, so keeping it open would only leak it.
  int code = closeOnce(handle);
  if (fault.error != 0) return failed(fault.error);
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
