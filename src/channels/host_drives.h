// The host's drives, as canonical names need them.
#pragma once

#include "channels/canonical_name.h"

namespace vrix {

DriveView hostDriveView();

}  // namespace vrix
