// The caller's own name on this host: a path relative to the working
// directory or absolute, case-sensitive, components split at '/'.
#include "host/caller_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "host/internal/directory_listing.h"
#include "host/internal/drive_map.h"

namespace vrix::host {
namespace {

// The absolute components of `name`, where they can be known without
// asking the host: "." is dropped everywhere, and ".." takes the component
// before it away only while that component came from the working
// directory, which has no link in it; after a component of the name
// itself, which may be a link, ".." stays for the host to follow.
std::optional<std::vector<std::string>> absoluteParts(std::string_view name, const DriveMap& map) {
  const bool rooted = name.starts_with('/');
  if (!rooted && !map.working) return std::nullopt;
  std::vector<std::string> parts = rooted ? std::vector<std::string>{} : *map.working;
  std::size_t fixed = rooted ? 0 : parts.size();  // components known to be no links
  for (std::string& part : componentsOf(name)) {
    if (part == ".") continue;
    if (part == ".." && fixed > 0 && fixed == parts.size()) {
      parts.pop_back();
      --fixed;
      continue;
    }
    if (part == ".." && rooted && parts.empty()) continue;  // "/.." is "/"
    parts.push_back(std::move(part));
  }
  return parts;
}

// Whether `parts` lies below the working directory with no ".." after it,
// so that "./" and the rest name it from there.
bool belowWorking(const std::vector<std::string>& parts, const DriveMap& map) {
  if (!map.working || parts.size() <= map.working->size() || !holds(*map.working, parts)) {
    return false;
  }
  for (std::size_t i = map.working->size(); i < parts.size(); ++i) {
    if (parts[i] == "..") return false;
  }
  return true;
}

std::string commandPathOf(std::string_view name) {
  const DriveMap& map = loadedDrives();
  const std::optional<std::vector<std::string>> parts = absoluteParts(name, map);
  if (!parts) {
    // No working directory to put in front: the name as written, behind
    // "./", is still the same file.
    std::string relative = ".";
    for (const std::string& part : componentsOf(name)) {
      if (part != ".") relative += "/" + part;
    }
    return relative;
  }
  if (belowWorking(*parts, map)) {
    std::string relative = ".";
    for (std::size_t i = map.working->size(); i < parts->size(); ++i) {
      relative += "/" + (*parts)[i];
    }
    return relative;
  }
  return pathOf(*parts);
}

// The path a stat of `name` is kept as: the absolute path of the same
// entry, which the DOS lookup of a file in the working directory asks
// about too, where the name's components say it plainly (no "." or ".."
// to be followed, no trailing '/' that asks for a directory); else the
// name as written.
std::string keptAs(const std::string& name) {
  if (name.ends_with('/')) return name;
  std::string path;
  if (!name.starts_with('/')) {
    const DriveMap& map = loadedDrives();
    if (!map.working) return name;
    for (const std::string& part : *map.working) path.append(1, '/').append(part);
  }
  std::size_t at = 0;
  while (at < name.size()) {
    std::size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    const std::string_view part = std::string_view(name).substr(at, end - at);
    if (part == "." || part == "..") return name;
    if (!part.empty()) path.append(1, '/').append(part);
    at = end + 1;
  }
  return path.empty() ? std::string("/") : path;
}

}  // namespace

CallerFile findCallerFile(std::string_view name) {
  CallerFile found;
  if (name.empty() || name.find('\0') != std::string_view::npos) return found;
  const std::string given(name);
  const EntryAnswer answer = entryAnswer(given, keptAs(given));
  const int code = answer.code;
  if (code == ENOENT || code == ENOTDIR) return found;
  if (code != 0) {
    found.status = Status{classify(code), code};
    return found;
  }
  using Entry = CallerFile::Entry;
  const mode_t mode = answer.mode;
  found.entry = S_ISREG(mode)                    ? Entry::file
                : S_ISDIR(mode)                  ? Entry::directory
                : S_ISFIFO(mode)                 ? Entry::fifo
                : S_ISSOCK(mode)                 ? Entry::socket
                : S_ISCHR(mode) || S_ISBLK(mode) ? Entry::device
                                                 : Entry::other;
  if (found.entry == Entry::file) found.path = commandPathOf(name);
  return found;
}

std::optional<DriveLocation> driveLocationOf(const std::string& path) {
  const DriveMap& map = loadedDrives();
  const std::optional<std::vector<std::string>> parts = absoluteParts(path, map);
  if (!parts) return std::nullopt;
  // A drive's root as listed or as the host resolves it; the deepest wins.
  const Drive* deepest = nullptr;
  std::size_t depth = 0;
  for (const Drive& drive : map.drives) {
    for (const std::vector<std::string>& root : {componentsOf(drive.root), drive.resolved}) {
      if (holds(root, *parts) && (deepest == nullptr || root.size() > depth)) {
        deepest = &drive;
        depth = root.size();
      }
    }
  }
  if (deepest == nullptr) return std::nullopt;
  DriveLocation location{deepest->letter, {}};
  location.components.assign(parts->begin() + static_cast<std::ptrdiff_t>(depth), parts->end());
  for (const std::string& part : location.components) {
    if (part == "..") return std::nullopt;  // where a link on the way leads is not known
  }
  return location;
}

}  // namespace vrix::host
