#include "launcher/command_names.h"

#include <optional>
#include <string>

#include "channels/host_file.h"
#include "host/command_word.h"
#include "host/host.h"

namespace vrix {

Text fileWord(const Text& name) { return fileWord(name, hostFileOf(name)); }

Text fileWord(const Text& name, const std::optional<host::HostPath>& file) {
  // Found by the same lookup as the program's own open (drive, current
  // directory, case). A file still to be created, or a companion that is
  // missing, is named by the spelling it would have, so that no command
  // ever reads a DOS name's own bytes (its backslashes, an & in it) the
  // host's way. Where the lookup gives no host file (a bad name, a missing
  // drive or directory, a device, a network name) or the interpreter
  // understands the name as written, the name stands as written.
  const std::optional<std::string> path =
      file && !file->device ? std::optional<std::string>(host::commandPath(file->path))
                            : std::nullopt;
  return host::commandWord(path ? *path : name);
}

}  // namespace vrix
