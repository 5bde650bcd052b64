// The marker scan: does the marker already start one of the target file's
// last lines?
#pragma once

#include "channels/text_value.h"
#include "launcher/run_target.h"

namespace vrix {

// 1 when `marker` stands right behind one of the last four line feeds
// before the target's final five bytes, else 0 (always 0 for a blank or
// empty marker). Opens and closes channel 3; a missing target is created
// empty.
int scanForMarker(const RunTarget& target, const Text& marker);

}  // namespace vrix
