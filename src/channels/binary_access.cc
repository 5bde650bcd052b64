#include "channels/binary_access.h"

#include <algorithm>

#include "channels/channel_table.h"
#include "channels/host_failure.h"
#include "channels/output.h"
#include "termination/error.h"

namespace vrix {

void readAt(int number, std::int64_t position, Text& target, SourcePlace where) {
  enterOperation(where);
  if (position <= 0) raiseError(63);
  Channel* channel = findChannel(number);
  if (channel == nullptr) raiseError(52);
  if (channel->mode != Mode::Binary) raiseError(54);
  if (target.empty()) return;
  if (!host::seekTo(channel->handle, position - 1).status.ok()) raiseError(63);
  const host::Transferred got = host::readBytes(channel->handle, target.data(), target.size());
  if (!got.status.ok()) raiseError(readError(got.status.failure, channel->characterDevice));
  channel->dataAvailable = true;
  if (got.count < target.size()) {
    std::fill(target.begin() + static_cast<std::ptrdiff_t>(got.count), target.end(), '\0');
    channel->dataAvailable = false;
  }
}

std::int64_t fileLength(int number, SourcePlace where) {
  enterOperation(where);
  Channel* channel = findChannel(number);
  if (channel == nullptr) raiseError(52);
  if (channel->characterDevice) return channel->mode == Mode::Binary ? 0 : 1;
  flushOutput(*channel);
  const host::Positioned here = host::currentPosition(channel->handle);
  if (!here.status.ok()) raiseError(63);
  const host::Positioned end = host::seekToEnd(channel->handle);
  if (!end.status.ok()) raiseError(63);
  if (!host::seekTo(channel->handle, here.offset).status.ok()) raiseError(63);
  return end.offset;
}

}  // namespace vrix
