// Where an Append channel on a disk file starts writing, what puts the file
// back should the block not land, and how the file's lines end.
#pragma once

#include <cstddef>

#include "channels/channel.h"

namespace vrix {

// How far back from where the block starts the file's last line feed is
// looked for.
inline constexpr std::size_t kLineEndWindow = 32768;

// Sets the host position of a new Append channel on a file where its first
// byte goes: over the first 0x1A among the file's last 128 bytes, else at
// the end. Notes the file's length and the bytes from there to the end, so
// that the block can be taken back, and the line end the block's lines get:
// a line feed alone when the last line feed before where the block starts
// (within kLineEndWindow bytes of it) has no carriage return in front of
// it, else CR LF. A failing read closes and removes the channel and raises.
void positionForAppend(Channel& channel);

}  // namespace vrix
