// How host failures become numbered errors on the channels: the one place
// that knows which number each kind of host report raises.
#pragma once

#include "host/host.h"

namespace vrix {

// The access-error rule: 70 ("Permission denied") for a sharing or lock
// violation or a write-protected medium, else 75 ("Path/File access error").
int accessError(host::Failure failure);

// The number for a failure that raises the same error wherever it is met:
// the device failures the system treats as critical, lack of memory and a
// name too long for the host. 0 for every other kind.
int fixedError(host::Failure failure);

// A lookup step that failed otherwise than on a missing file: 76 for a
// missing directory, 67 for no handle, the access-error rule for a refusal,
// a fixed error where one applies, else 75.
int lookupError(host::Failure failure);

// A failing host read or seek on an open channel.
int readError(host::Failure failure, bool characterDevice);

// A failing host write or close on an open channel (a full disk raises 61).
int writeError(host::Failure failure, bool characterDevice);

}  // namespace vrix
