#include "channels/target_path.h"

#include "channels/canonical_name.h"
#include "channels/host_drives.h"
#include "host/host.h"

namespace vrix {

std::optional<std::string> targetHostPath(const Text& name) {
  if (name.empty() || devicePrefixOf(name)) return std::nullopt;
  const std::optional<CanonicalName> canonical = canonicalNameIfValid(name, hostDriveView());
  if (!canonical || canonical->network) return std::nullopt;
  if (reservedDeviceOf(*canonical) != ReservedDevice::none) return std::nullopt;
  const host::HostPath resolved =
      host::resolveName(canonical->drive, canonical->components, canonical->exactCount);
  if (!resolved.status.ok()) return std::nullopt;
  return resolved.path;
}

}  // namespace vrix
