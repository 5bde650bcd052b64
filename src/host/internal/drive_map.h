// The drive map of this host: which host directory each DOS drive is, as
// the environment entry VRIX_DRIVES lists them, and where the working
// directory lies among them. Shared by the files that read the map, look
// names up on it and name the caller's own files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrix::host {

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

struct ParsedDrives {
  std::vector<Drive> drives;  // in the order listed; their roots not resolved
  std::string wrong;          // for a malformed value, which item and why
};

// Reads a value of VRIX_DRIVES: LETTER=DIRECTORY items separated by ';',
// letters in either case, each directory absolute. Empty items (";;", a
// trailing ';') are skipped, and a value without items gives the single
// drive C at "/". An item without '=' right after a single letter, a
// letter outside A to Z, an empty or relative directory, or a letter
// listed twice makes the whole map malformed: no drives then, and `wrong`
// says why.
ParsedDrives parseDriveMap(std::string_view value);

// The map loadDrives found, loading it first if it never was.
const DriveMap& loadedDrives();

// The listed drive `letter` (either case), or nullptr.
const Drive* findDrive(char letter);

char upper(char c);

// The components of a host path, without empty ones.
std::vector<std::string> componentsOf(std::string_view path);
// The absolute path of components ("/" for none).
std::string pathOf(const std::vector<std::string>& parts);
// `name` in `directory`.
std::string joined(const std::string& directory, const std::string& name);
// Whether `outer` is `inner` or one of its parents, component by component
// (so /srv/dos2 does not lie under /srv/dos).
bool holds(const std::vector<std::string>& outer, const std::vector<std::string>& inner);

}  // namespace vrix::host
