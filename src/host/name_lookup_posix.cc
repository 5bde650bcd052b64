// Looking names up on a case-sensitive file system: the host path of a
// canonical name, each component found ignoring ASCII case, and the open
// of a file that stands for the lookup's last question.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "host/fault_seam.h"
#include "host/host.h"
#include "host/internal/directory_listing.h"
#include "host/internal/drive_map.h"

namespace vrix::host {
namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

enum class EntryKind : std::uint8_t { directory, device, other, missing, unknown };

// The kind of entry at `path`, as this stretch of the run found it first;
// `code` tells why when it is unknown. The listing below is not among the
// calls a signal interrupts, so it is not retried.
EntryKind entryKind(const std::string& path, int& code) {
  const EntryAnswer answer = entryAnswer(path, path);
  code = answer.code;
  if (code == 0) {
    if (S_ISDIR(answer.mode)) return EntryKind::directory;
    return S_ISCHR(answer.mode) ? EntryKind::device : EntryKind::other;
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

// `text` with its bytes from `from` on in lower case.
std::string lowerCase(std::string text, std::size_t from = 0) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
  }
  return text;
}

// Whether an open that failed so answers the lookup's question: no such
// entry, or one that is there but refused.
bool tellsOfTheEntry(Failure failure) {
  switch (failure) {
    case Failure::fileNotFound:
    case Failure::pathNotFound:
    case Failure::accessDenied:
    case Failure::sharingViolation:
    case Failure::readOnlyMedium: return true;
    default: return false;
  }
}

Status missingPath(int code) { return Status{Failure::pathNotFound, code}; }

}  // namespace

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
  return HostPath{Status{}, std::move(path), exists, device};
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

  std::string exactPath = found->root == "/" ? std::string() : found->root;
  for (const std::string& part : components) exactPath.append(1, '/').append(part);
  const std::string& name = components.back();
  const std::size_t nameAt = exactPath.size() - name.size();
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
    lowerPath = lowerCase(exactPath, nameAt);
    if (lowerPath != exactPath) {
      lower = openExisting(lowerPath, access);
      // An open that failed without telling whether the entry is there (no
      // free handle, no memory, a failing device, ...) is the file's first
      // open all the same, and its failure is that open's failure: the
      // lookup going on would only open it again.
      if (lower->status.ok() || !tellsOfTheEntry(lower->status.failure)) {
        return FoundFile{HostPath{Status{}, lowerPath, lower->status.ok(), lower->characterDevice},
                         lower};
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

}  // namespace vrix::host
