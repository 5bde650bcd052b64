// Output on the channels: lines written through the write-behind buffer of
// a device, or gathered into the block that an Append channel on a disk
// file lands at its close, whole or not at all.
#pragma once

#include <cstddef>
#include <string_view>

#include "channels/channel.h"
#include "channels/text_value.h"
#include "termination/error.h"

namespace vrix {

// An Append channel on a disk file holds what is written to it up to this
// many bytes and writes it with one host write when it is closed. A block
// that grows beyond it goes out in pieces of about this size as it grows;
// from the first piece on, a signal that would end the program first puts
// the file back.
inline constexpr std::size_t kHeldBlock = std::size_t{1} << 20;

// Writes the text's bytes exactly as given, then the channel's line end:
// CR LF, or a line feed alone on a disk file whose lines end so (see
// positionForAppend). On a disk file the bytes wait in the block; on a
// character device they are written out at once. Raises 52 for a channel
// that is not open, 54 for an Input or Binary channel (nothing of the line
// written), and the errors of flushOutput.
void writeLine(int channel, const Text& text, SourcePlace where = SourcePlace::current());

// writeLine on a channel found open for Append or Binary: the line, with no
// test of the channel before it.
void putLine(Channel& channel, std::string_view text);

// The write under writeLine: into the block on a disk file, through the
// buffer on a device. Raises 54 on a Binary channel.
void writeBytes(Channel& channel, std::string_view bytes);

// Writes what waits on an Append channel (nothing for other modes): on a
// device, the buffer; on a disk file, what the block holds so far, as a
// piece. A failing or short write on a disk file puts the file back as it
// was before the block, closes and removes the channel and raises 61 for a
// full disk, else by the access-error rule; a file that cannot be put back
// keeps its channel, so that the final closing tries once more and reports
// it. On a device a short write closes and removes the channel and raises
// 57, a failing one raises 57 and the channel stays open.
void flushOutput(Channel& channel);

// The close of an Append channel on a disk file: the rest of the block goes
// out with one host write while the signals that would end the program are
// held; one that came meanwhile takes the block back before it acts. Fails
// as flushOutput does.
void landBlock(Channel& channel);

// The close of an Append channel on a disk file that did not finish its
// block (the end of the program after a failure): the file is put back as
// it was. When that fails the channel is closed and removed and the error
// of the failed host call is raised.
void abandonBlock(Channel& channel);

}  // namespace vrix
