// Byte-addressed access: reading at a position, and the length of a file.
#pragma once

#include <cstdint>
#include "termination/error.h"

#include "channels/text_value.h"

namespace vrix {

// Reads as many bytes as `target` holds, from the 1-based `position` on,
// into its bytes; its length never changes. Bytes past the end of the file
// read as NUL and clear the channel's dataAvailable; a read that gets every
// byte sets it. Raises 63 for a position of 0 or less (before looking at
// the channel) or a refused seek, 52 for a channel that is not open, 54 on
// an Input or Append channel, and by the access-error rule when the read
// fails.
void readAt(int channel, std::int64_t position, Text& target,
            SourcePlace where = SourcePlace::current());

// The greatest position at or before `position` whose byte is a line feed,
// or 0 when there is none; the bytes are read as readAt reads them (bytes
// past the end of the file, being NUL, hold none). Raises 52, 54, 63 and
// the read errors as readAt does.
std::int64_t lastLineFeed(int channel, std::int64_t position,
                          SourcePlace where = SourcePlace::current());

// Whether the channel is open for Append on a disk file and has written
// nothing yet: then readBeforeAppend and lastLineFeedBeforeAppend read the
// very file it is about to write. Raises 52 for a channel that is not open.
bool readableBeforeAppend(int channel, SourcePlace where = SourcePlace::current());

// What readAt and lastLineFeed do, through such a channel (see
// readableBeforeAppend): raise 54 for any other, and as those do.
void readBeforeAppend(int channel, std::int64_t position, Text& target,
                      SourcePlace where = SourcePlace::current());
std::int64_t lastLineFeedBeforeAppend(int channel, std::int64_t position,
                                      SourcePlace where = SourcePlace::current());

// Puts the host position of such a channel back where its first byte goes,
// once the reads before the append are done: a host's positioned read may
// move it. Raises 54 for any other channel, 63 for a refused seek.
void endReadsBeforeAppend(int channel, SourcePlace where = SourcePlace::current());

// The length in bytes of the file open on the channel, with the bytes still
// waiting on an Append channel written out first (asked first, before any
// byte is written, the length the open found); the channel's position is
// kept. On a character device: 1 for Input and Append, 0 for Binary.
// Raises 52 for a channel that is not open and 63 for a refused seek.
std::int64_t fileLength(int channel, SourcePlace where = SourcePlace::current());

}  // namespace vrix
