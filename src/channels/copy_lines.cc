#include "channels/copy_lines.h"

#include <cstddef>
#include <cstdint>

#include "channels/channel_table.h"
#include "channels/output.h"
#include "channels/plain_run.h"
#include "channels/sequential_input.h"
#include "channels/text_value.h"

namespace vrix {
namespace {

constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kEndOfFileMark = 0x1A;
// The longest line a line read takes: a text value less its end byte.
constexpr std::size_t kLongestLine = kMaxTextLength - 1;

// Copies from the input's buffer at once the whole lines there that the
// line rules leave as they stand: plain bytes, two or more, and a CR LF,
// with a byte of the data behind it still in the buffer, so that the end of
// the data is not yet near. With CR LF as the block's line end they are the
// very bytes read, and go into the block in one piece.
void copyPlainLines(Channel& input, Channel& output) {
  const unsigned char* const base = input.buffer.get();
  const unsigned char* const end = base + input.fillCount;
  const unsigned char* const first = base + input.readIndex;
  const bool asTheyStand = output.lineEnd == "\r\n";
  const unsigned char* at = first;
  for (;;) {
    const unsigned char* stop = plainRunEnd(at, end, false);
    const auto length = static_cast<std::size_t>(stop - at);
    if (length < 2 || length > kLongestLine || end - stop < 3 || stop[0] != kCarriageReturn ||
        stop[1] != kLineFeed || stop[2] == kEndOfFileMark) {
      break;
    }
    if (!asTheyStand) {
      output.held.append(reinterpret_cast<const char*>(at), length);
      output.held.append(output.lineEnd);
    }
    at = stop + 2;
  }
  if (asTheyStand) {
    output.held.append(reinterpret_cast<const char*>(first), static_cast<std::size_t>(at - first));
  }
  input.readIndex = static_cast<std::uint16_t>(at - base);
  if (output.held.size() >= kHeldBlock) flushOutput(output);
}

}  // namespace

bool copyLines(int from, int to, LineSeen seen, SourcePlace where) {
  enterOperation(where);
  Channel* output = findChannel(to);
  if (output == nullptr) raiseError(Error::badFileNameOrNumber);
  if (output->mode != Mode::Append) raiseError(Error::badFileMode);
  Channel& input = inputChannel(from);
  // On a disk file each line is read straight into the block behind what
  // it holds, and is left there when it is copied; a device gets each line
  // from a storage of its own.
  const bool intoBlock = !output->characterDevice;
  Text device;
  Text& into = intoBlock ? output->held : device;
  // Without a trace to tell of each line, whole runs of lines go at once.
  const bool inRuns = intoBlock && seen == nullptr && !input.characterDevice;
  bool copiedAny = false;
  for (bool first = true;; first = false) {
    if (inRuns && !first) {
      const std::uint16_t before = input.readIndex;
      copyPlainLines(input, *output);
      copiedAny = copiedAny || input.readIndex != before;
    }
    const std::size_t start = into.size();
    if (!takeLine(input, into) && first) raiseError(Error::inputPastEndOfFile);
    const std::string_view line(into.data() + start, into.size() - start);
    const bool copy = line.size() > 1;
    if (seen != nullptr) seen(line, copy);
    if (!copy) {
      into.resize(start);
    } else if (intoBlock) {
      into.append(output->lineEnd);
      if (into.size() >= kHeldBlock) flushOutput(*output);
    } else {
      putLine(*output, line);
      into.clear();
    }
    copiedAny = copiedAny || copy;
    if (atEnd(input)) break;
  }
  return copiedAny;
}

}  // namespace vrix
