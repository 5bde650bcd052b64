// The file a run works on, settled once before the pre-command: the
// caller's own host file when the name as written reaches one, else the
// file the target name reaches by the DOS name rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "channels/named_file.h"
#include "channels/text_value.h"
#include "launcher/run_command.h"
#include "termination/error.h"

namespace vrix {

struct RunTarget {
  enum class Reading : std::uint8_t { dosName, hostPath };
  Reading reading = Reading::dosName;
  // The target name by the tail rules: what the traces show and, for a DOS
  // name, what the 124-byte limit of a command counts.
  Text name;
  // Read as a host path: the file as the program opens it and its commands
  // name it (relative behind "./" below the working directory, else
  // absolute). Looked up again at every open, so a file renamed over it
  // meanwhile is the one opened. Empty for a DOS name, whose host file
  // each open looks up by the DOS rules.
  std::string hostPath;
  // Read as a DOS name: where the name leads, which only the name and the
  // drive map decide and no command changes (the device it opens, or the
  // disk file's canonical name), worked out once by settleTarget. Whether
  // and where the host file is, a command may change: that is asked of the
  // host at each use. A target made without settleTarget has none, and
  // each use reads its name again.
  std::optional<NamedFile> named;
};

// How the run reads its target: `asWritten` is the tail as the caller
// wrote it, `name` the target name the tail rules make of it. A device
// name (NUL, CON, KYBD: and the rest) is read by the DOS rules whatever
// the host holds under it. Raises, before any command is handed the name,
// the error of a host question that fails otherwise than with "no such
// entry", 75 for a name as written that reaches an entry other than a
// regular file (a directory, a FIFO, a socket, a device), and the error of
// a DOS name that can reach no host file: 64 for a bad name, 68 for a
// missing drive or a relative name outside every drive, 76 for a network
// name.
RunTarget settleTarget(std::string_view asWritten, const Text& name,
                       SourcePlace where = SourcePlace::current());

// Opens the target on `channel` in `mode`, by its host path or its name.
void openTarget(const RunTarget& target, int channel, int mode,
                SourcePlace where = SourcePlace::current());

// The host file the target names now: its host path when it was read so,
// else the file its DOS name reaches (see hostFileOf); nullopt where that
// name reaches none.
std::optional<std::string> targetHostFile(const RunTarget& target);

// The target as one word of a command.
Text targetWord(const RunTarget& target);

// The room of a command on the target: the caller's own file, whose name
// may be as long as the host allows, takes no DOS command line's limit.
CommandRoom roomOf(const RunTarget& target);

}  // namespace vrix
