// What the fuzz targets share: a drive C of their own in a fresh temporary
// directory, a way to put one input's file on it, and the one way a target
// reports what it found.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vrix::fuzz {

// The host directory that stands for drive C, made once per process.
inline std::string& driveRoot() {
  static std::string root;
  return root;
}

inline void removeDrive() {
  std::error_code ignored;
  if (!driveRoot().empty()) std::filesystem::remove_all(driveRoot(), ignored);
}

// Makes the drive and points the drive map at it. Called from
// LLVMFuzzerInitialize, before any host call has loaded the map. Every
// input writes a file, so the drive goes to memory where it can: on a disk
// the file system's journal, shared by all the fuzzing processes, would
// set their pace.
inline void makeDrive() {
  std::string pattern = "/dev/shm/vrix-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    pattern = "/tmp/vrix-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
  }
  driveRoot() = pattern;
  ::setenv("VRIX_DRIVES", ("C=" + pattern).c_str(), 1);
  std::atexit(removeDrive);
}

// Something the rules forbid happened: say what, then stop as a crash does,
// so that the fuzzer keeps the input. A trap skips the exit handlers, so the
// drive goes first.
[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::fflush(stderr);
  removeDrive();
  __builtin_trap();
}

// Replaces the file `name` (a plain name in the drive's root) with `bytes`.
// The old file is removed rather than truncated: a file system may write a
// truncated and rewritten file out to the disk at its close, which would
// cost more than the whole input.
inline void putFile(const char* name, std::string_view bytes) {
  const std::string path = driveRoot() + "/" + name;
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
}

}  // namespace vrix::fuzz
