// The name a target's lock goes by on POSIX: the identity of the target's
// directory (its device and inode, whatever path reaches it: a link, dots,
// a bind mount) and the last component as spelled, so that an editor's
// rename over the target keeps the name the lock goes by. Where the host
// says the directory ignores case (a FAT or exFAT file system, or a
// directory with the casefold attribute), the component's ASCII letters
// are folded, so that every spelling of the name gives one lock.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/internal/directory_listing.h"
#include "host/internal/lock_calls_posix.h"
#include "host/internal/lock_primitives.h"

namespace vrix::host {
namespace {

// The file systems that ignore case throughout, and those on which a
// directory may (the casefold attribute): as statfs names them.
constexpr long kFatMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kExt4Magic = 0xEF53;
constexpr long kF2fsMagic = 0xF2F52010;
constexpr long kTmpfsMagic = 0x01021994;

#ifndef FS_CASEFOLD_FL
constexpr long kCasefoldFlag = 0x40000000;
#else
constexpr long kCasefoldFlag = FS_CASEFOLD_FL;
#endif

LockName failed(LockName& name, int code, std::string about) {
  name.step = LockStep{Status{classify(code), code}, std::move(about)};
  return name;
}

// The answers of a host that cannot tell a directory's attributes.
bool cannotTell(int code) {
  return code == ENOTTY || code == EINVAL || code == EOPNOTSUPP || code == ENOSYS;
}

void appendNumber(std::string& bytes, std::uint64_t number) {
  char raw[sizeof number];
  std::memcpy(raw, &number, sizeof number);
  bytes.append(raw, sizeof raw);
}

}  // namespace

LockName lockNameOf(const std::string& hostPath) {
  LockName name;
  const std::size_t slash = hostPath.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : hostPath.substr(0, slash);
  const std::string last = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  // Said only when a step fails.
  const auto about = [&] { return "the target's directory " + directory; };
  // A directory this user may pass through but not read is named all the
  // same; only its attributes cannot be asked then.
  bool readable = true;
  int dir = lockCall([&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (dir < 0 && errno == EACCES) {
    readable = false;
    dir = lockCall([&] { return ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  }
  if (dir < 0) return failed(name, errno, about());
  struct stat info {};
  struct statfs system {};
  int code = 0;
  if (lockCall([&] { return ::fstat(dir, &info); }) != 0 ||
      lockCall([&] { return ::fstatfs(dir, &system); }) != 0) {
    code = errno;
  }
  const long kind = code == 0 ? static_cast<long>(system.f_type) : 0;
  name.folded = kind == kFatMagic || kind == kExfatMagic;
  if (code == 0 && readable && (kind == kExt4Magic || kind == kF2fsMagic || kind == kTmpfsMagic)) {
    long flags = 0;
    if (lockCall([&] { return ::ioctl(dir, FS_IOC_GETFLAGS, &flags); }) == 0) {
      name.folded = (flags & kCasefoldFlag) != 0;
    } else if (!cannotTell(errno)) {
      code = errno;
    }
  }
  // Only a missing entry is expected: the run creates it. The lookup that
  // gave the path has asked about it in this stretch of the run as a rule,
  // and its answer serves.
  bool ofEntry = false;
  if (code == 0) {
    EntryAnswer entry;
    if (const EntryAnswer* kept = keptAnswer(hostPath)) {
      // Kept answers are of an entry found or missing, as a lookup tells
      // them apart.
      entry = *kept;
      if (entry.code == ENOTDIR) entry.code = ENOENT;
    } else {
      struct stat found {};
      entry.code =
          lockCall([&] { return ::fstatat(dir, last.c_str(), &found, 0); }) == 0 ? 0 : errno;
      entry.mode = found.st_mode;
    }
    if (entry.code == 0) {
      name.device = S_ISCHR(entry.mode);
    } else if (entry.code != ENOENT) {
      code = entry.code;
      ofEntry = true;
    }
  }
  ::close(dir);
  if (code != 0) return failed(name, code, ofEntry ? "the target " + hostPath : about());
  std::string component = last;
  if (name.folded) {
    for (char& c : component) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  appendNumber(name.identity, static_cast<std::uint64_t>(info.st_dev));
  appendNumber(name.identity, static_cast<std::uint64_t>(info.st_ino));
  name.identity += component;
  return name;
}

}  // namespace vrix::host
