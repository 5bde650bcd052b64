// Opening a file on a channel.
#pragma once

#include <string>

#include "termination/error.h"

#include "channels/channel.h"
#include "channels/named_file.h"
#include "channels/text_value.h"

namespace vrix {

// The mode codes as an open takes them.
inline constexpr int kInputMode = static_cast<int>(Mode::Input);
inline constexpr int kAppendMode = static_cast<int>(Mode::Append);
inline constexpr int kBinaryMode = static_cast<int>(Mode::Binary);

// The record length that asks for the default buffer.
inline constexpr int kDefaultRecordLength = -1;

// Opens `name` on `channel` in `mode` (1 Input, 8 Append, 32 Binary) and
// enters it in the channel table. A missing file is created empty for
// Append and Binary. Raises 52 for a bad channel number or an empty name,
// 55 for a channel in use or a file already open for Append, 5 for a bad
// record length or mode, 64 and 68 for a bad name or drive, and the errors
// of the host open: 53, 67, 70, 75, 76 and the device errors.
void openChannel(const Text& name, int channel, int recordLength, int mode,
                 SourcePlace where = SourcePlace::current());

// Opens on `channel` in `mode`, with the default buffer, the file that
// `named` is, as namedFile made it of `name` (which the traces show): the
// name is not read again, and everything else is as openChannel does it.
void openNamedFile(const NamedFile& named, const Text& name, int channel, int mode,
                   SourcePlace where = SourcePlace::current());

// Opens the host file at `path` itself, as the caller named it, on
// `channel` in `mode` with the default buffer: no name rule reads it and
// no lookup changes it; everything else is as openChannel does it (the
// same-file test by the file's identity, the creation of a missing file,
// the retries and the errors of the host open).
void openHostFile(const std::string& path, int channel, int mode,
                  SourcePlace where = SourcePlace::current());

}  // namespace vrix
