#include "channels/host_drives.h"

#include "host/host.h"

namespace vrix {

DriveView hostDriveView() {
  DriveView view;
  view.currentDrive = host::currentDrive();
  view.exists = [](char letter) { return host::driveExists(letter); };
  view.currentDirectory = [](char letter) { return host::currentDirectory(letter); };
  return view;
}

}  // namespace vrix
