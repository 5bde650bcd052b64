// Canonical names of disk files: the drive, the full directory path and an
// upper-case 8.3 file name. Two names that reach one file give one
// canonical name; it is the key of the same-file test and what the host
// path is made from.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrix {

// What canonical names need to know of the drives.
struct DriveView {
  char currentDrive = 'C';
  std::function<bool(char letter)> exists;
  // Components of the drive's current directory as the host spells them
  // (empty at the root), or nullopt when it cannot be obtained.
  std::function<std::optional<std::vector<std::string>>(char letter)> currentDirectory;
};

struct CanonicalName {
  // The drive, a backslash and the components joined by backslashes, all
  // upper case: "C:\\" for a root, "C:\\WORK\\NOTE.TXT" for a file. A network
  // name is two backslashes and its components: "\\\\SERVER\\SHARE\\FILE".
  // At most 129 bytes.
  std::string text;
  bool network = false;  // began with two backslashes or two slashes: no drive
  char drive = 0;        // upper-case letter; 0 for a network name
  // The components after the drive (or after the leading separators of a
  // network name). The first `exactCount` came from the current directory
  // and keep the host's spelling; the others are as `text` writes them.
  std::vector<std::string> components;
  std::size_t exactCount = 0;
};

// Makes the canonical name of `given`. Raises 64 ("Bad file name") for a
// name that breaks the name rules or is longer than 129 bytes, and 68
// ("Device unavailable") for a drive that does not exist or whose current
// directory cannot be obtained. The current directory is asked for only
// when the name is relative to it, and is taken as the host spells it: it
// is neither fitted to 8.3 nor held to the name rules. An empty component,
// from a doubled or a trailing separator, is a bad name; only the root
// itself ends in a separator.
CanonicalName canonicalName(std::string_view given, const DriveView& drives);

// The same without raising: nullopt where canonicalName raises an error.
std::optional<CanonicalName> canonicalNameIfValid(std::string_view given, const DriveView& drives);

// The device prefix a name begins with ("CONS:", "COM1:", ...), as four
// capitals; such a name never reaches the disk. nullopt for every other
// name.
std::optional<std::string> devicePrefixOf(std::string_view name);

// Whether the last component's base name (before any dot) is the reserved
// device name NUL or CON; such a name opens the device, in any directory.
// A name with no component of its own (a root, or the current directory
// itself) names no device.
enum class ReservedDevice { none, null, console };
ReservedDevice reservedDeviceOf(const CanonicalName& name);

}  // namespace vrix
