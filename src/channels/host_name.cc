#include "channels/host_name.h"

#include "host/host.h"

namespace vrix {

DriveView hostDriveView() {
  DriveView view;
  view.currentDrive = host::currentDrive();
  view.exists = [](char letter) { return host::driveExists(letter); };
  view.currentDirectory = [](char letter) { return host::currentDirectory(letter); };
  return view;
}

std::optional<std::string> commandNameOf(const Text& name, bool existingOnly) {
  if (name.empty() || devicePrefixOf(name)) return std::nullopt;
  const std::optional<CanonicalName> canonical = canonicalNameIfValid(name, hostDriveView());
  if (!canonical || canonical->network) return std::nullopt;
  if (reservedDeviceOf(*canonical) != ReservedDevice::none) return std::nullopt;
  const host::HostPath resolved =
      host::resolveName(canonical->drive, canonical->components, canonical->exactCount);
  if (!resolved.status.ok() || resolved.device) return std::nullopt;
  if (existingOnly && !resolved.exists) return std::nullopt;
  return host::commandPath(resolved.path);
}

}  // namespace vrix
