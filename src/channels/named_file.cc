#include "channels/named_file.h"

#include <optional>
#include <utility>

#include "channels/host_drives.h"
#include "host/host.h"
#include "termination/error.h"

namespace vrix {

NamedFile namedFile(const Text& name) {
  NamedFile target;
  // The device prefixes, for example "CONS:", never reach the disk. Only
  // the console's have a counterpart here.
  if (const std::optional<std::string> prefix = devicePrefixOf(name)) {
    if (*prefix != "KYBD" && *prefix != "SCRN" && *prefix != "CONS") {
      raiseError(Error::deviceUnavailable);
    }
    target.key = *prefix + ":";
    target.hostPath = host::devicePath(host::Device::console);
    target.device = true;
    return target;
  }
  return namedFile(canonicalName(name, hostDriveView()));
}

NamedFile namedFile(CanonicalName canonical) {
  NamedFile target;
  target.canonical = std::move(canonical);
  target.key = target.canonical.text;
  switch (reservedDeviceOf(target.canonical)) {
    case ReservedDevice::null:
      target.hostPath = host::devicePath(host::Device::null);
      target.device = true;
      break;
    case ReservedDevice::console:
      target.hostPath = host::devicePath(host::Device::console);
      target.device = true;
      break;
    case ReservedDevice::none: target.disk = true; break;
  }
  return target;
}

void checkReachable(const Text& name) {
  if (name.empty()) raiseError(Error::badFileNameOrNumber);
  const NamedFile named = namedFile(name);
  // A network name reaches a file only where the host has network names;
  // the lookup tells without asking the host anything.
  if (named.disk && named.canonical.network &&
      !host::resolveName(0, named.canonical.components, 0).status.ok()) {
    raiseError(Error::pathNotFound);
  }
}

}  // namespace vrix
