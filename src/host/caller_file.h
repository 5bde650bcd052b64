// The caller's own name for a file: a program that starts this one on a
// file it has just written names it by the host's rules (relative to the
// working directory or absolute, in the host's own case), and that file,
// where it is there, is the one the program and every command it runs
// work on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace vrix::host {

struct CallerFile {
  // A failure of the question other than "no such entry" (no right to
  // look, a failing device, ...): the name cannot be read either way.
  Status status;
  // What `name` reaches: nothing (a missing entry, or a directory on the
  // way missing), a regular file, or an entry of another kind.
  enum class Entry : std::uint8_t { none, file, directory, fifo, socket, device, other };
  Entry entry = Entry::none;
  // For a regular file, how the program and its commands name it: relative
  // to the working directory behind "./" when it lies below it, else
  // absolute.
  std::string path;
};

// Asks the host once what `name`, exactly as written, reaches. Where it
// reaches nothing, the program's own name rules read it.
CallerFile findCallerFile(std::string_view name);

// Where the file at `path` (as findCallerFile gives it) lies among the
// drives: the drive letter and the components below the drive's root as
// the host spells them. nullopt for a file under no drive. Asks the host
// nothing.
struct DriveLocation {
  char drive = 0;
  std::vector<std::string> components;
};
std::optional<DriveLocation> driveLocationOf(const std::string& path);

}  // namespace vrix::host
