// Sequential text input: fields, lines and the end-of-file test.
#pragma once

#include <cstdint>

#include "termination/error.h"

#include "channels/channel.h"
#include "channels/text_value.h"

namespace vrix {

// The end of the data, as nextByte reports it.
inline constexpr int kEndOfData = -1;

// The most bytes one channel takes from a character device in all: a
// device that sends for ever (random bytes, a line end again and again)
// ends the read that would take more with error 5, as a line too long does.
inline constexpr std::uint64_t kMostDeviceBytes = std::uint64_t{1} << 20;

// The next byte of an Input channel (0 to 255), or kEndOfData. The first
// 0x1A of a disk file ends its data for good. A failing host read raises by
// the access-error rule (57 on a device); a read past kMostDeviceBytes of a
// device raises 5.
int nextByte(Channel& channel);

// Makes the byte nextByte just delivered the next one again.
void putBackByte(Channel& channel);

// The Input channel open on `number`, with the tests a field or line read
// makes before it takes a byte: 52 for a channel that is not open, 62 on
// Append, 54 on Binary.
Channel& inputChannel(int number);

// Reads the next line as readLine does and adds it to the end of `into`;
// false, with nothing added, when no byte is left.
bool takeLine(Channel& channel, Text& into);

// Whether the channel is at the end of its data, as atEndOfFile tells it.
bool atEnd(Channel& channel);

// Reads the next field: leading blanks skipped, ended by a comma or a line
// end (unquoted) or by a second double quote (quoted). Raises 62 when no
// byte is left, 5 for a field longer than a text value may be (on a
// character device the bytes it drops count too, so that a device without
// end cannot hold the read for ever), 52 for a channel that is not open,
// 62 on an Append and 54 on a Binary channel.
Text readField(int channel, SourcePlace where = SourcePlace::current());

// Reads the next line, up to a carriage return (and a line feed right
// after it), without them. Raises as readField does.
Text readLine(int channel, SourcePlace where = SourcePlace::current());

// -1 when the channel is at the end of its data, 0 otherwise; consumes
// nothing. Raises 52 for a channel that is not open, 54 on Append.
int atEndOfFile(int channel, SourcePlace where = SourcePlace::current());

}  // namespace vrix
