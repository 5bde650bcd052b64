// How host failures become the program's errors: each operation's table in
// one function, so that one place tells which error each kind of host
// failure raises where. A step that raises one error whatever the host
// said (a seek, a length, a device's untranslated transfer, the drive map,
// the target lock) names that error where it stands.
#pragma once

#include "channels/channel.h"
#include "host/host.h"
#include "termination/error.h"

namespace vrix {

// A refusal of the access asked for (a denial, a sharing or lock violation,
// a write-protected medium): the retries of opening apply to it.
bool refusesAccess(host::Failure failure);

// The error a failure raises wherever it is met: 70 for a sharing or lock
// violation and a write-protected medium, 68 for an unknown unit, 71 for a
// drive not ready, 72 for an unknown medium, 57 for a failing device (the
// device failures the system treats as critical), 7 for lack of memory and
// 64 for a name too long for the host; `otherwise` for every other kind.
Error fixedErrorOr(host::Failure failure, Error otherwise);

// A failing open of an existing file in `mode`, the retries after a refusal
// spent: 76 for a missing directory, 67 for no handle, the access-error
// rule for a refusal (75 for a denial, 70 for a sharing violation or a
// write-protected medium), a fixed error where one applies, else 53 for
// Input and 75 for Append and Binary.
Error openError(host::Failure failure, Mode mode);

// A failing step of a name's lookup raises what an Append or Binary open
// does: the entry may well be there, so it is neither taken as missing nor
// created beside under another spelling.
Error lookupError(host::Failure failure);

// A failing creation of a missing file for Append or Binary: 53 for a
// missing file on the way, 75 for a denial, 67 for no room in the
// directory or no handle, a fixed error where one applies, else 75.
Error creationError(host::Failure failure);

// A failing open of the file just created, a refusal retried before: 53
// for a file gone meanwhile, a fixed error where one applies, else 75.
Error reopenError(host::Failure failure);

// A failing step of the target lock: 67 for no handle, 61 for a full
// disk, a fixed error where one applies, else 70.
Error lockError(host::Failure failure);

// A failing host read or seek on an open channel: 57 on a device, a fixed
// error where one applies, else 75.
Error readError(host::Failure failure, bool characterDevice);

// A failing host write or close on an open channel: 57 on a device, 61 for
// a full disk, a fixed error where one applies, else 75.
Error writeError(host::Failure failure, bool characterDevice);

// A command interpreter that does not start: 7 for lack of memory, else 5.
Error commandStartError(host::Failure failure);

}  // namespace vrix
