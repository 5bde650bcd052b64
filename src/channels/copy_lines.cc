#include "channels/copy_lines.h"

#include <cstddef>

#include "channels/channel_table.h"
#include "channels/output.h"
#include "channels/sequential_input.h"

namespace vrix {

bool copyLines(int from, int to, LineSeen seen, SourcePlace where) {
  enterOperation(where);
  Channel* output = findChannel(to);
  if (output == nullptr) raiseError(52);
  if (output->mode != Mode::Append) raiseError(54);
  Channel& input = inputChannel(from);
  // On a disk file each line is read straight into the block behind what
  // it holds, and is left there when it is copied; a device gets each line
  // from a storage of its own.
  const bool intoBlock = !output->characterDevice;
  Text device;
  Text& into = intoBlock ? output->held : device;
  bool copiedAny = false;
  for (bool first = true;; first = false) {
    const std::size_t start = into.size();
    if (!takeLine(input, into) && first) raiseError(62);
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
