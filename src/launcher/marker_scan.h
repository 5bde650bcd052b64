// The marker scan: does the marker already start one of the target file's
// last lines?
#pragma once

#include "channels/text_value.h"
#include "launcher/run_target.h"

namespace vrix {

// 1 when `marker` stands right behind one of the last four line feeds
// before the target's final five bytes (four, where the file's last byte
// is a line feed with no carriage return in front of it), else 0 (always
// 0 for a blank or empty marker). Opens and closes channel 3; a missing
// target is created empty.
int scanForMarker(const RunTarget& target, const Text& marker);

// The same question by the same rule, asked of the file open for Append on
// `channel` before anything is written to it (its trace lines headed
// "append: scan again", `name` the target's): whether the marker stands
// there now. False, with nothing asked, where that channel cannot be read
// so (a device).
bool markerStandsBeforeAppend(int channel, const Text& name, const Text& marker);

}  // namespace vrix
