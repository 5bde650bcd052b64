// Where a name given to an open leads, before the host is asked about the
// file: a device of the console, or a disk file under its canonical name.
#pragma once

#include <string>

#include "channels/canonical_name.h"
#include "channels/text_value.h"

namespace vrix {

struct NamedFile {
  std::string key;       // the canonical name, for the same-file test
  std::string hostPath;  // a device's; empty for a disk file until looked up
  bool device = false;
  bool disk = false;
  CanonicalName canonical;  // a disk file's
};

// The file `name` names: a device prefix ("CONS:", ...) or a reserved
// device name (NUL, CON) opens the device; every other name is a disk
// file. Raises 68 for a device this host has not and for a missing drive
// or current directory, 64 for a bad name.
NamedFile namedFile(const Text& name);

// The file a name whose canonical name is `canonical` names: the reserved
// device its last component names, else that disk file. Never raises.
NamedFile namedFile(CanonicalName canonical);

// Raises, before any command is handed `name`, the error an open of it
// would meet before finding any host file: those of namedFile, and 76 for
// a network name, which reaches nothing on this host.
void checkReachable(const Text& name);

}  // namespace vrix
