#include "launcher/command_names.h"

#include <optional>
#include <string>

#include "channels/host_file.h"
#include "host/command_word.h"
#include "host/host.h"

namespace vrix {
namespace {

// How a command names the disk file that `name` reaches when the program
// opens it itself: found by the same lookup (drive, current directory,
// case) and written as the host's interpreter reads it. With
// `existingOnly` only a file that is there counts (a program to start);
// otherwise a file still to be created is named by the spelling it would
// be created under. nullopt where the lookup gives no host file (a bad
// name, a missing directory, a device, a network name, a failed lookup
// step) or where the interpreter understands the name as written; never
// raises an error.
std::optional<std::string> commandNameOf(const Text& name, bool existingOnly) {
  const std::optional<host::HostPath> file = hostFileOf(name);
  if (!file || file->device) return std::nullopt;
  if (existingOnly && !file->exists) return std::nullopt;
  return host::commandPath(file->path);
}

}  // namespace

Text fileWord(const Text& name) {
  const std::optional<std::string> host = commandNameOf(name, false);
  return host::commandWord(host ? *host : name);
}

Text programWord(const Text& name) {
  const std::optional<std::string> host = commandNameOf(name, true);
  return host ? host::commandWord(*host) : name;
}

Text fileWord(const Text& name, const std::optional<host::HostPath>& file) {
  const std::optional<std::string> host =
      file && !file->device ? host::commandPath(file->path) : std::nullopt;
  return host::commandWord(host ? *host : name);
}

}  // namespace vrix
