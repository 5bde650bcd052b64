// Where a user's runs meet on POSIX: one lock file, .vrix.lock in the
// home directory that the user database gives the effective user (never
// $HOME, nor any other path from the environment), made once with mode
// 0600 and never removed. Every run of the user meets it, whatever its
// environment (env -i, cron, sudo -u), and no other user can make, remove
// or change it: the home must be a directory of the user's own (or
// root's) that nobody else may write in (but for a sticky one, where
// nobody else may remove or rename what is the user's), and the entry at
// the file's name a regular file of the user's own. Anything else means
// no place can serve, and the run ends: it never goes on unlocked.
//
// A user whose entry is not in /etc/passwd is looked up through the C
// library's user database, but for a program linked statically, which
// cannot load that database's modules: such a user has no place there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(VRIX_FULLY_STATIC)
#include <pwd.h>
#endif

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/internal/lock_calls_posix.h"
#include "host/internal/lock_primitives.h"

namespace vrix::host {
namespace {

constexpr const char* kUserDatabase = "/etc/passwd";
constexpr const char* kLockFileName = ".vrix.lock";
// The key's low forty bits choose the page of the lock file whose first
// byte stands for the target: two targets share one only by a hash that
// agrees in those bits, and then they take turns.
constexpr std::uint64_t kPageBits = 40;
constexpr std::int64_t kPageSize = 4096;

Status hostFailure(int code) { return Status{classify(code), code}; }

LockStep failedStep(int code, std::string about) {
  return LockStep{hostFailure(code), std::move(about), false};
}

// No place can serve: 70, whatever the host said (0 when it said nothing).
LockStep noPlace(int code, std::string about) {
  return LockStep{Status{Failure::accessDenied, code}, "no place for it: " + std::move(about),
                  true};
}

struct Home {
  LockStep step;
  std::optional<std::string> directory;  // nothing when the user has none
};

// Field `index` (from 0) of a line of colon-separated fields, if it has one.
std::optional<std::string_view> fieldOf(std::string_view line, std::size_t index) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t colon = line.find(':', from);
    if (colon == std::string_view::npos) return std::nullopt;
    from = colon + 1;
  }
  const std::size_t colon = line.find(':', from);
  return line.substr(from, colon == std::string_view::npos ? colon : colon - from);
}

// The user's home as /etc/passwd gives it: the first line whose third
// field is the user's id, its sixth field.
Home homeFromFile(unsigned user) {
  Home home;
  const int fd = lockCall([] { return ::open(kUserDatabase, O_RDONLY | O_CLOEXEC); });
  if (fd < 0) {
    if (errno != ENOENT) home.step = failedStep(errno, std::string("reading ") + kUserDatabase);
    return home;
  }
  // Read straight into the text, a piece at a time: a buffer of its own on
  // the stack would cost the run a page of memory it touches nowhere else.
  constexpr std::size_t kPiece = 4096;
  std::string text;
  for (;;) {
    const std::size_t had = text.size();
    text.resize(had + kPiece);
    const ssize_t got = lockCall([&] { return ::read(fd, text.data() + had, kPiece); });
    if (got < 0) {
      home.step = failedStep(errno, std::string("reading ") + kUserDatabase);
      ::close(fd);
      return home;
    }
    text.resize(had + static_cast<std::size_t>(got));
    // A regular file's read comes back short only at its end.
    if (static_cast<std::size_t>(got) < kPiece) break;
  }
  ::close(fd);
  const std::string id = std::to_string(user);
  std::string_view rest(text);
  while (!rest.empty() && !home.directory) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.empty() || line.front() == '#' || line.front() == '+' || line.front() == '-') continue;
    if (fieldOf(line, 2) == id) {
      if (const std::optional<std::string_view> directory = fieldOf(line, 5)) {
        home.directory = std::string(*directory);
      }
    }
  }
  return home;
}

// The user's home as the C library's user database gives it, for a user
// that /etc/passwd does not list.
Home homeFromDatabase([[maybe_unused]] unsigned user) {
  Home home;
#if !defined(VRIX_FULLY_STATIC)
  if (injectedFailure(Call::lock)) {
    home.step = failedStep(errno, "asking the user database");
    return home;
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  int code = 0;
  while ((code = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (std::size_t{1} << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found != nullptr && entry.pw_dir != nullptr) home.directory = std::string(entry.pw_dir);
#endif
  return home;
}

std::string userText(unsigned user) { return "user " + std::to_string(user); }

#if defined(VRIX_FULLY_STATIC)
constexpr const char* kNoEntry = " has no entry in /etc/passwd, the one user database read here";
#else
constexpr const char* kNoEntry = " has no entry in the user database";
#endif

// Whether others may make, remove or rename entries in a directory.
bool openToOthers(const struct stat& info) {
  return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0;
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISLNK(mode)) return "a link";
  return "no regular file";
}

// The answers of an open that mean the entry at the lock file's name is
// not a file the user may lock.
bool refusedEntry(int code) {
  return code == ELOOP || code == EISDIR || code == ENXIO || code == EACCES || code == EPERM ||
         code == ENOENT || code == ENOTDIR || code == ETXTBSY;
}

std::int64_t offsetOf(const std::string& key) {
  std::uint64_t hash = 0;
  std::from_chars(key.data(), key.data() + key.size(), hash, 16);
  const std::uint64_t page = hash & ((std::uint64_t{1} << kPageBits) - 1);
  return static_cast<std::int64_t>(page) * kPageSize;
}

}  // namespace

LockStep openLockMeans(const std::string& key, LockMeans& means) {
  releaseLockMeans(means);
  const uid_t user = ::geteuid();
  Home home = homeFromFile(user);
  if (!home.step.ok()) return home.step;
  if (!home.directory) home = homeFromDatabase(user);
  if (!home.step.ok()) return home.step;
  if (!home.directory) return noPlace(0, userText(user) + kNoEntry);
  if (home.directory->empty() || home.directory->front() != '/') {
    return noPlace(0, userText(user) + " has no home in the user database");
  }
  const std::string& directory = *home.directory;
  // Said only when the home cannot serve.
  const auto about = [&] { return "the home " + directory + " of " + userText(user); };
  struct stat info {};
  if (lockCall([&] { return ::stat(directory.c_str(), &info); }) != 0) {
    const int code = errno;
    if (code == ENOENT || code == ENOTDIR || code == EACCES || code == ELOOP) {
      return noPlace(code, about() + " is not there for it");
    }
    return failedStep(code, about());
  }
  if (!S_ISDIR(info.st_mode)) return noPlace(ENOTDIR, about() + " is no directory");
  if (info.st_uid != user && info.st_uid != 0) {
    return noPlace(EPERM, about() + " belongs to " + userText(info.st_uid));
  }
  if (openToOthers(info)) return noPlace(EPERM, about() + " is open to others");
  std::string file = directory;
  if (file.back() != '/') file.push_back('/');
  file += kLockFileName;
  // O_NONBLOCK: a FIFO at the name opens at once, and is then refused.
  const int fd = lockCall([&] {
    return ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  0600);
  });
  if (fd < 0) {
    const int code = errno;
    if (refusedEntry(code)) return noPlace(code, file + " cannot serve");
    return failedStep(code, "the lock file " + file);
  }
  struct stat entry {};
  if (lockCall([&] { return ::fstat(fd, &entry); }) != 0) {
    const int code = errno;
    ::close(fd);
    return failedStep(code, "the lock file " + file);
  }
  if (!S_ISREG(entry.st_mode) || entry.st_uid != user) {
    ::close(fd);
    return noPlace(EPERM,
                   file +
                       (S_ISREG(entry.st_mode) ? " belongs to " + userText(entry.st_uid)
                                               : std::string(" is ") + kindOf(entry.st_mode)) +
                       ", not a file of the user's own");
  }
  means.place = file;
  means.offset = offsetOf(key);
  means.descriptor = fd;
  means.volume = static_cast<std::uint64_t>(entry.st_dev);
  means.file = static_cast<std::uint64_t>(entry.st_ino);
  return LockStep{};
}

}  // namespace vrix::host
