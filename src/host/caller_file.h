// The caller's own name for a file: a program that starts this one on a
// file it has just written names it by the host's rules (relative to the
// working directory or absolute, in the host's own case), and that file,
// where it is there, is the one the program and every command it runs
// work on.
#pragma once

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
  bool found = false;  // `name` reaches an existing regular file
  // How the program and its commands name that file: relative to the
  // working directory behind "./" when it lies below it, else absolute.
  std::string path;
};

// Asks the host once whether `name`, exactly as written, is an existing
// regular file. A directory, a device, a missing entry (or a directory on
// the way missing) is not: the program's own name rules read it then.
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
