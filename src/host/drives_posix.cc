// The drives of this host: the map read from VRIX_DRIVES, the current
// drive and directory found from the working directory, and how a command
// names a host path relative to that working directory.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "host/fault_seam.h"
#include "host/host.h"
#include "host/internal/drive_map.h"
#include "host/trace.h"

namespace vrix::host {
namespace {

DriveMap& driveMap() {
  static DriveMap instance;
  return instance;
}

std::vector<std::string> resolvedComponents(const std::string& root) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(root.c_str(), nullptr), &std::free);
  return componentsOf(real ? std::string_view(real.get()) : std::string_view(root));
}

std::optional<std::string> workingDirectory() {
  if (injectedFault(Call::currentDirectory).error != 0) return std::nullopt;
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::string_view(buffer.data()).size());
      return buffer;
    }
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

const DriveMap& loadedDrives() {
  if (!driveMap().loaded) loadDrives();
  return driveMap();
}

const Drive* findDrive(char letter) {
  for (const Drive& drive : loadedDrives().drives) {
    if (drive.letter == upper(letter)) return &drive;
  }
  return nullptr;
}

Status loadDrives() {
  DriveMap& map = driveMap();
  map = DriveMap{};
  map.loaded = true;

  const char* value = std::getenv("VRIX_DRIVES");
  ParsedDrives parsed = parseDriveMap(value != nullptr ? value : "");
  if (!parsed.wrong.empty()) {
    trace([&] { return "drives: VRIX_DRIVES is malformed, no drive exists: " + parsed.wrong; });
    return Status{Failure::unknownUnit, EINVAL};
  }
  map.drives = std::move(parsed.drives);
  map.current = map.drives.front().letter;
  trace([&] {
    std::string shown = "drives:";
    for (const Drive& drive : map.drives)
      shown += std::string(" ") + drive.letter + "=" + drive.root;
    return shown;
  });

  // The current drive is the one whose directory holds the working
  // directory most deeply; the first listed wins a tie and stands in when
  // none holds it, without a current directory then.
  std::optional<std::string> cwd = workingDirectory();
  // A root whose components begin the working directory is spelled as the
  // host resolves it already (the working directory has no link and no
  // "." or ".." in it); any other root is resolved to be matched.
  const std::vector<std::string> here = cwd ? componentsOf(*cwd) : std::vector<std::string>{};
  for (Drive& drive : map.drives) {
    std::vector<std::string> literal = componentsOf(drive.root);
    drive.resolved =
        cwd && holds(literal, here) ? std::move(literal) : resolvedComponents(drive.root);
  }
  if (!cwd) {
    trace([&] {
      return "current drive " + std::string(1, map.current) +
             ": the working directory cannot be read, so no drive has a current directory";
    });
    return Status{};
  }
  map.working = here;
  const Drive* deepest = nullptr;
  for (const Drive& drive : map.drives) {
    if (holds(drive.resolved, here) &&
        (deepest == nullptr || drive.resolved.size() > deepest->resolved.size())) {
      deepest = &drive;
    }
  }
  if (deepest == nullptr) {
    trace([&] {
      return "current drive " + std::string(1, map.current) + ": the working directory " +
             traceText(*cwd) + " lies under no drive, so a name relative to it raises 68";
    });
    return Status{};
  }
  map.current = deepest->letter;
  auto below = here.begin() + static_cast<std::ptrdiff_t>(deepest->resolved.size());
  map.currentDirectory = std::vector<std::string>(below, here.end());
  trace([&] {
    std::string directory = "\\";
    for (const std::string& part : *map.currentDirectory) {
      directory += (directory.size() > 1 ? "\\" : "") + part;
    }
    return "current drive " + std::string(1, map.current) + ", directory " + traceText(directory);
  });
  return Status{};
}

char currentDrive() { return loadedDrives().current; }

bool driveExists(char letter) { return findDrive(letter) != nullptr; }

std::optional<std::vector<std::string>> currentDirectory(char letter) {
  const Drive* drive = findDrive(letter);
  if (drive == nullptr) return std::nullopt;
  const DriveMap& map = loadedDrives();
  if (drive->letter == map.current) return map.currentDirectory;
  return std::vector<std::string>{};
}

std::optional<std::string> commandPath(const std::string& path) {
  // Matched against the working directory with the drive's root as the
  // host resolves it, as the current drive was found.
  const DriveMap& map = loadedDrives();
  std::vector<std::string> parts;
  for (const Drive& drive : map.drives) {
    const std::string& root = drive.root;
    if (path == root || (path.starts_with(root) && (root == "/" || path[root.size()] == '/'))) {
      parts = drive.resolved;
      for (std::string& part : componentsOf(std::string_view(path).substr(root.size()))) {
        parts.push_back(std::move(part));
      }
      break;
    }
  }
  if (parts.empty()) parts = componentsOf(path);
  if (map.working && parts.size() > map.working->size() && holds(*map.working, parts)) {
    std::string relative = ".";
    for (std::size_t i = map.working->size(); i < parts.size(); ++i) relative += "/" + parts[i];
    return relative;
  }
  return pathOf(parts);
}

std::string devicePath(Device device) {
  switch (device) {
    case Device::console: return "/dev/tty";
    case Device::null: return "/dev/null";
  }
  return "/dev/null";
}

}  // namespace vrix::host
