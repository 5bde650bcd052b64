#include "channels/host_file.h"

#include "channels/canonical_name.h"
#include "channels/host_drives.h"

namespace vrix {

std::optional<host::HostPath> hostFileOf(const Text& name) {
  if (name.empty() || devicePrefixOf(name)) return std::nullopt;
  const std::optional<CanonicalName> canonical = canonicalNameIfValid(name, hostDriveView());
  if (!canonical || canonical->network) return std::nullopt;
  if (reservedDeviceOf(*canonical) != ReservedDevice::none) return std::nullopt;
  host::HostPath resolved =
      host::resolveName(canonical->drive, canonical->components, canonical->exactCount);
  if (!resolved.status.ok()) return std::nullopt;
  return resolved;
}

std::optional<host::HostPath> hostFileOf(const NamedFile& named) {
  if (!named.disk || named.canonical.network) return std::nullopt;
  const CanonicalName& canonical = named.canonical;
  host::HostPath resolved =
      host::resolveName(canonical.drive, canonical.components, canonical.exactCount);
  if (!resolved.status.ok()) return std::nullopt;
  return resolved;
}

}  // namespace vrix
