// Output on the channels: writing lines through the write-behind buffer,
// and where an Append channel starts writing.
#pragma once

#include <string_view>
#include "termination/error.h"

#include "channels/channel.h"
#include "channels/text_value.h"

namespace vrix {

// Writes the text's bytes exactly as given, then CR LF. On a disk file the
// bytes may still wait in the buffer when this returns; on a character
// device they are written out at once. Raises 52 for a channel that is not
// open, 54 for an Input or Binary channel (nothing of the line written),
// and the errors of flushOutput.
void writeLine(int channel, const Text& text, SourcePlace where = SourcePlace::current());

// The buffered write under writeLine. A full buffer goes out in one host
// write; a run that is still at least a buffer long after that goes out in
// one host write straight from the run. Raises 54 on a Binary channel.
void writeBytes(Channel& channel, std::string_view bytes);

// Writes the bytes waiting on an Append channel (nothing for other modes).
// A short write closes and removes the channel, keeps what the host took
// and raises 61 (57 on a device); a failing write raises by the
// access-error rule, the channel stays open and those bytes are lost.
void flushOutput(Channel& channel);

// What flushOutput does when the channel is being closed anyway: writes the
// waiting bytes and gives the error number of a failure (0 for none)
// instead of raising, so that the caller can close first.
int flushBeforeClose(Channel& channel);

// Sets the host position of a new Append channel on a file where its first
// byte goes: over the first 0x1A among the file's last 128 bytes, else at
// the end. A failing read closes and removes the channel and raises.
void positionForAppend(Channel& channel);

}  // namespace vrix
