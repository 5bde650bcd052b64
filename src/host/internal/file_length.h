// A file's length asked the way every host can: by seeking to its end and
// back to where it was.
#pragma once

#include "host/host.h"

namespace vrix::host {

// The length seekToEnd gives, with the position put back; the first
// failure on the way is the answer.
Positioned lengthBySeeking(Handle handle);

}  // namespace vrix::host
