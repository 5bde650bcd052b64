// Closing channels.
#pragma once

#include <cstdint>

#include "termination/error.h"

namespace vrix {

// What closing does with the block of an Append channel on a disk file:
// lands it (a close the program asked for, or its normal end), or takes it
// back (the end after a failure, when the block did not get to its close).
enum class Closing : std::uint8_t { land, takeBack };

// Closes one channel: an Append channel on a disk file first lands its
// block (see landBlock). Closing a number that is not open does nothing.
// When the host close fails, the channel is already gone when the error is
// raised: 57 on a device, 61 for a full disk, else by the access-error
// rule. When the block's write fails the file is put back and the channel
// goes, as flushOutput says; only a file that cannot be put back keeps its
// channel for the final closing.
void closeChannel(int channel, SourcePlace where = SourcePlace::current());

// Closes every open channel in turn, landing or taking back the blocks as
// `how` says, until none is left. A failing close raises; calling again
// goes on with the rest.
void closeAllChannels(Closing how = Closing::land, SourcePlace where = SourcePlace::current());

}  // namespace vrix
