// Names as the host knows them: the drives the program's own names are
// made on, and the host name of the file a name reaches, for the commands
// the launcher runs.
#pragma once

#include <optional>
#include <string>

#include "channels/canonical_name.h"
#include "channels/text_value.h"

namespace vrix {

// The host's drives, as canonical names need them.
DriveView hostDriveView();

// How a command names the disk file that `name` reaches when the program
// opens it itself, so that a program the launcher starts works on that
// same file: found by the same lookup (drive, current directory, case)
// and written as the host's interpreter reads it. With `existingOnly`
// only a file that is there counts (a program to start); otherwise a file
// still to be created is named by the spelling it would be created under.
// nullopt where the lookup gives no host file (a bad name, a missing
// directory, a device, a network name, a failed lookup step) or where the
// interpreter understands the name as written; never raises an error.
std::optional<std::string> commandNameOf(const Text& name, bool existingOnly);

}  // namespace vrix
