// Drives and names: the drive map, the current drive and directory, and
// the host path of a canonical name on a case-sensitive file system.
//
// The drive map comes from the environment entry VRIX_DRIVES, a list of
// LETTER=DIRECTORY items separated by ';' (for example
// "C=/srv/dos;D=/mnt/data"). Letters may be written in either case; each
// directory must be absolute. Empty items (";;", a trailing ';') are
// skipped. An unset or empty value, or one with no item at all, gives the
// single drive C at "/". An item without '=' right after a single letter,
// a letter outside A to Z, an empty or relative directory, or a letter
// listed twice makes the whole map malformed: no drive exists then.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "host/directory_listing.h"
#include "host/fault_seam.h"
#include "host/host.h"
#include "host/trace.h"

namespace vrix::host {
namespace {

struct Drive {
  char letter = 'C';  // upper case
  std::string root;   // as listed, without trailing or doubled slashes
  // The root's components with links resolved, as the working directory
  // reports them; what the working directory is matched against.
  std::vector<std::string> resolved;
};

struct DriveMap {
  bool loaded = false;
  std::vector<Drive> drives;
  char current = 'C';
  std::optional<std::vector<std::string>> currentDirectory;
  // The working directory's components, as the host reports it.
  std::optional<std::vector<std::string>> working;
};

DriveMap& driveMap() {
  static DriveMap instance;
  return instance;
}

const DriveMap& loadedDrives() {
  if (!driveMap().loaded) loadDrives();
  return driveMap();
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

std::vector<std::string> componentsOf(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::string pathOf(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path;
}

std::string joined(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

const Drive* findDrive(char letter) {
  for (const Drive& drive : loadedDrives().drives) {
    if (drive.letter == upper(letter)) return &drive;
  }
  return nullptr;
}

std::vector<std::string> resolvedComponents(const std::string& root) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(root.c_str(), nullptr), &std::free);
  return componentsOf(real ? std::string_view(real.get()) : std::string_view(root));
}

// Reads the map into `drives`; for a malformed map, which item is wrong
// and why (empty when the map is good).
std::string parseDrives(std::string_view value, std::vector<Drive>& drives) {
  std::size_t at = 0;
  while (at <= value.size()) {
    std::size_t end = value.find(';', at);
    if (end == std::string_view::npos) end = value.size();
    std::string_view item = value.substr(at, end - at);
    at = end + 1;
    if (item.empty()) continue;
    if (item.size() < 2 || !isLetter(item[0]) || item[1] != '=') {
      return "item " + traceText(item) + " is not a letter, '=' and a directory";
    }
    if (item.size() < 3 || item[2] != '/') {
      return "item " + traceText(item) + ": the directory is not an absolute path";
    }
    char letter = upper(item[0]);
    for (const Drive& known : drives) {
      if (known.letter == letter) return "item " + traceText(item) + ": the drive is listed twice";
    }
    std::string root = pathOf(componentsOf(item.substr(2)));
    drives.push_back(Drive{letter, root, {}});
  }
  return {};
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

// Whether `outer` is `inner` or one of its parents, component by component
// (so /srv/dos2 does not lie under /srv/dos).
bool holds(const std::vector<std::string>& outer, const std::vector<std::string>& inner) {
  if (outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (outer[i] != inner[i]) return false;
  }
  return true;
}

// ---- Looking names up ---------------------------------------------------

enum class EntryKind : std::uint8_t { directory, device, other, missing, unknown };

// The kind of entry at `path`; `code` tells why when it is unknown. A stat
// is not among the calls a signal interrupts, nor is the listing below, so
// neither is retried.
EntryKind entryKind(const std::string& path, int& code) {
  code = injectedFault(Call::stat).error;
  struct stat info {};
  if (code == 0 && ::stat(path.c_str(), &info) != 0) code = errno;
  if (code == 0) {
    if (S_ISDIR(info.st_mode)) return EntryKind::directory;
    return S_ISCHR(info.st_mode) ? EntryKind::device : EntryKind::other;
  }
  if (code == ENOENT || code == ENOTDIR) return EntryKind::missing;
  return EntryKind::unknown;  // no right to look, a name too long, ...
}

struct Scan {
  enum Outcome : std::uint8_t { found, none, noDirectory, unreadable } outcome = none;
  std::string name;
  int code = 0;  // why the directory could not be listed
  // The kind of the entry found as the listing tells it, so that it need
  // not be looked at again; unknown where entryKind must look: at a link,
  // which it follows, and where the file system does not tell.
  EntryKind kind = EntryKind::unknown;
};

EntryKind listedKind(unsigned char type) {
  switch (type) {
    case DT_DIR: return EntryKind::directory;
    case DT_CHR: return EntryKind::device;
    case DT_LNK:
    case DT_UNKNOWN: return EntryKind::unknown;
    default: return EntryKind::other;
  }
}

// Scans `directory` for the entries equal to `name` ignoring ASCII case and
// takes the first of them in byte order, so the choice does not depend on
// the order the file system lists them in.
Scan scanFor(const std::string& directory, const std::string& name) {
  Scan scan;
  const ListingStatus listed =
      forEachEntry(directory, [&](std::string_view candidate, unsigned char type) {
        if (!equalIgnoringCase(candidate, name)) return;
        if (scan.outcome == Scan::none || candidate < scan.name) {
          scan = Scan{Scan::found, std::string(candidate), 0, listedKind(type)};
        }
      });
  switch (listed.outcome) {
    case ListingStatus::listed: return scan;
    case ListingStatus::noDirectory: return Scan{Scan::noDirectory, {}};
    // What was read before the failure is of no use.
    case ListingStatus::unreadable: break;
  }
  return Scan{Scan::unreadable, {}, listed.code};
}

// The kind of the entry spelled exactly `name` in `directory`: from the
// directory's kept listing when there is one, else by asking the host for
// it alone. Missing when there is no such entry, or one that leads nowhere
// (a dangling link), as a stat of the name finds.
EntryKind exactKind(const std::string& directory, const std::string& name, int& code) {
  const std::vector<ListedEntry>* entries = keptListing(directory);
  if (entries == nullptr) return entryKind(joined(directory, name), code);
  code = 0;
  for (const ListedEntry& entry : *entries) {
    if (entry.name != name) continue;
    const EntryKind kind = listedKind(entry.type);
    return kind == EntryKind::unknown ? entryKind(joined(directory, name), code) : kind;
  }
  return EntryKind::missing;
}

std::string lowerCase(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

Status missingPath(int code) { return Status{Failure::pathNotFound, code}; }

}  // namespace

Status loadDrives() {
  DriveMap& map = driveMap();
  map = DriveMap{};
  map.loaded = true;

  const char* value = std::getenv("VRIX_DRIVES");
  std::vector<Drive> drives;
  if (const std::string wrong = parseDrives(value != nullptr ? value : "", drives);
      !wrong.empty()) {
    trace("drives: VRIX_DRIVES is malformed, no drive exists: " + wrong);
    return Status{Failure::unknownUnit, EINVAL};
  }
  if (drives.empty()) drives.push_back(Drive{'C', "/", {}});
  map.drives = std::move(drives);
  map.current = map.drives.front().letter;
  if (tracing()) {
    std::string shown = "drives:";
    for (const Drive& drive : map.drives)
      shown += std::string(" ") + drive.letter + "=" + drive.root;
    trace(shown);
  }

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
    trace("current drive " + std::string(1, map.current) +
          ": the working directory cannot be read, so no drive has a current directory");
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
    if (tracing()) {
      trace("current drive " + std::string(1, map.current) + ": the working directory " +
            traceText(*cwd) + " lies under no drive, so a name relative to it raises 68");
    }
    return Status{};
  }
  map.current = deepest->letter;
  auto below = here.begin() + static_cast<std::ptrdiff_t>(deepest->resolved.size());
  map.currentDirectory = std::vector<std::string>(below, here.end());
  if (tracing()) {
    std::string directory = "\\";
    for (const std::string& part : *map.currentDirectory) {
      directory += (directory.size() > 1 ? "\\" : "") + part;
    }
    trace("current drive " + std::string(1, map.current) + ", directory " + traceText(directory));
  }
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

HostPath resolveName(char drive, const std::vector<std::string>& components,
                     std::size_t exactCount) {
  if (drive == 0) return HostPath{missingPath(ENOENT), {}};  // a network name
  const Drive* found = findDrive(drive);
  if (found == nullptr) return HostPath{Status{Failure::unknownUnit, ENXIO}, {}};

  std::string path = found->root;
  bool exists = true;  // a drive's root
  bool device = false;
  int code = 0;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& name = components[i];
    if (i < exactCount) {
      path = joined(path, name);
      exists = true;
      continue;
    }
    bool last = i + 1 == components.size();
    std::string spelling = name;
    // The exact entry first, then the name in lower case, the way files
    // are kept on this host: each is one question to the host, where
    // finding another spelling means reading the whole directory.
    EntryKind kind = exactKind(path, name, code);
    if (kind == EntryKind::unknown) return HostPath{Status{classify(code), code}, {}};
    if (kind == EntryKind::missing) {
      if (std::string lower = lowerCase(name); lower != name) {
        kind = exactKind(path, lower, code);
        if (kind == EntryKind::unknown) return HostPath{Status{classify(code), code}, {}};
        if (kind != EntryKind::missing) spelling = std::move(lower);
      }
    }
    if (kind == EntryKind::missing) {
      Scan scan = scanFor(path, name);
      switch (scan.outcome) {
        case Scan::found:
          spelling = scan.name;
          kind = scan.kind;
          if (kind == EntryKind::unknown) kind = entryKind(joined(path, spelling), code);
          if (kind == EntryKind::unknown) return HostPath{Status{classify(code), code}, {}};
          break;
        case Scan::none:
          // A file about to be created gets the name as given.
          if (!last) return HostPath{missingPath(ENOENT), {}};
          break;
        case Scan::noDirectory: return HostPath{missingPath(ENOENT), {}};
        case Scan::unreadable:
          // A directory that may be searched but not listed: the name as
          // given was not found, and the entry that matches it ignoring
          // case cannot be looked for. Opening or creating the name as
          // given could miss the file or make a second one beside it.
          return HostPath{Status{classify(scan.code), scan.code}, {}};
      }
    }
    if (!last && kind != EntryKind::directory) {
      return HostPath{missingPath(ENOTDIR), {}};
    }
    path = joined(path, spelling);
    exists = kind != EntryKind::missing;
    device = kind == EntryKind::device;
  }
  return HostPath{Status{}, path, exists, device};
}

FoundFile openByName(char drive, const std::vector<std::string>& components, std::size_t exactCount,
                     Access access) {
  // A name spelled as stored, or with only its last component in lower
  // case below directories spelled as stored (the way files are kept on
  // this host), is the entry the lookup would take: the exact spelling wins
  // when it is there, and the lower-case one when the exact one is missing.
  // An entry that is there is asked about by a stat, which costs less than
  // an open that finds nothing; the lower-case one is then asked about by
  // opening it, which finding no such entry tells as a stat would.
  const Drive* found = drive != 0 && components.size() > exactCount ? findDrive(drive) : nullptr;
  if (found == nullptr) return FoundFile{resolveName(drive, components, exactCount), {}};

  std::string directory = found->root;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    directory = joined(directory, components[i]);
  }
  const std::string& name = components.back();
  std::string exactPath = joined(directory, name);
  int code = 0;
  const EntryKind exact = entryKind(exactPath, code);
  if (exact != EntryKind::missing && exact != EntryKind::unknown) {
    // The lookup takes this path, and its first open follows.
    const Opened opened = openExisting(exactPath, access);
    return FoundFile{HostPath{Status{}, std::move(exactPath), true, exact == EntryKind::device},
                     opened};
  }
  std::string lowerPath;
  std::optional<Opened> lower;
  if (exact == EntryKind::missing) {
    if (std::string spelling = lowerCase(name); spelling != name) {
      lowerPath = joined(directory, spelling);
      lower = openExisting(lowerPath, access);
      if (lower->status.ok()) {
        return FoundFile{HostPath{Status{}, lowerPath, true, lower->characterDevice}, lower};
      }
    }
  }
  // Any other answer leaves the lookup to go the whole way; where it comes
  // to the path just opened, that attempt was the open of it.
  HostPath resolved = resolveName(drive, components, exactCount);
  std::optional<Opened> tried;
  if (resolved.status.ok() && lower && resolved.path == lowerPath) tried = lower;
  return FoundFile{std::move(resolved), tried};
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
