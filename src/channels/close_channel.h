// Closing channels.
#pragma once

#include "termination/error.h"

namespace vrix {

// Closes one channel: an Append channel on a file first writes the bytes
// still waiting. Closing a number that is not open does nothing. When the
// write or the host close fails, the channel is already gone when the error
// is raised: 61 for a short write, 57 on a device, else by the access-error
// rule.
void closeChannel(int channel, SourcePlace where = SourcePlace::current());

// Closes every open channel in turn, as closeChannel does, until none is
// left. A failing close raises; calling again goes on with the rest.
void closeAllChannels(SourcePlace where = SourcePlace::current());

}  // namespace vrix
