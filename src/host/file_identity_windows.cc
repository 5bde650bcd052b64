// The identity of an open file.
#include "host/host.h"

namespace vrix::host {

// Not told apart yet on this host: the same-file test then compares names.
FileIdentity identityOf(Handle) { return FileIdentity{}; }

}  // namespace vrix::host
