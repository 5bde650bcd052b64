// Where a DOS name lands on the host, asked without opening anything: for
// the words a command gets and for the target lock, which must name the
// very file the program's own open reaches.
#pragma once

#include <optional>

#include "channels/named_file.h"
#include "channels/text_value.h"
#include "host/host.h"

namespace vrix {

// The host file that the program's own open of `name` reaches, or would
// create: found by the same lookup (drive, current directory, case), with
// whether it is there and whether it is a character device. nullopt where
// the lookup gives no host file (a bad name, a missing directory, a device
// name, a network name, a failed lookup step); the open reports those.
// Never raises an error.
std::optional<host::HostPath> hostFileOf(const Text& name);

// The same for the file `named` is, as namedFile made it: asks the host
// where it is, and nothing of the name.
std::optional<host::HostPath> hostFileOf(const NamedFile& named);

}  // namespace vrix
