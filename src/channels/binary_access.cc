#include "channels/binary_access.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "channels/channel_table.h"
#include "channels/host_failure.h"
#include "channels/output.h"
#include "termination/error.h"

namespace vrix {
namespace {

// The size of the block a Binary channel reads ahead.
constexpr std::size_t kReadBlock = 64 * 1024;

// Serves a positioned read from the channel's block when the block holds
// every byte asked for, or holds the bytes up to the end of the file and
// the read starts inside it. Gives the number of bytes delivered, or -1
// when the block cannot serve the read.
long long fromBlock(const Channel& channel, std::int64_t offset, Text& target) {
  if (!channel.block || offset < channel.blockStart) return -1;
  const auto inside = static_cast<std::uint64_t>(offset - channel.blockStart);
  const std::uint64_t held = channel.blockSize;
  const std::uint64_t wanted = target.size();
  std::uint64_t delivered = 0;
  if (inside + wanted <= held) {
    delivered = wanted;
  } else if (channel.blockReachesEnd) {
    delivered = inside < held ? held - inside : 0;
  } else {
    return -1;
  }
  if (delivered > 0) std::memcpy(target.data(), channel.block.get() + inside, delivered);
  return static_cast<long long>(delivered);
}

// One host seek and read of `size` bytes at `offset` into `into`.
std::size_t readFromHost(Channel& channel, std::int64_t offset, void* into, std::size_t size) {
  if (!host::seekTo(channel.handle, offset).status.ok()) raiseError(63);
  const host::Transferred got = host::readBytes(channel.handle, into, size);
  if (!got.status.ok()) raiseError(readError(got.status.failure, channel.characterDevice));
  return got.count;
}

}  // namespace

// The marker scan asks for a few bytes at every position, stepping back one
// byte at a time, often through a whole file. One host read per position
// would cost two system calls a byte, so a Binary channel reads blocks,
// each one ending where the read that missed the last block ends, so that
// a backward scan meets the next block only after a whole block's worth of
// positions. The program never writes to a Binary channel and nothing else
// writes the file while the scan runs, so every read delivers exactly the
// bytes a read of its own would.
void readAt(int number, std::int64_t position, Text& target, SourcePlace where) {
  enterOperation(where);
  if (position <= 0) raiseError(63);
  Channel* channel = findChannel(number);
  if (channel == nullptr) raiseError(52);
  if (channel->mode != Mode::Binary) raiseError(54);
  if (target.empty()) return;
  const std::int64_t offset = position - 1;

  long long delivered = channel->characterDevice ? -1 : fromBlock(*channel, offset, target);
  if (delivered < 0 && (channel->characterDevice || target.size() >= kReadBlock)) {
    delivered = static_cast<long long>(readFromHost(*channel, offset, target.data(), target.size()));
  } else if (delivered < 0) {
    if (!channel->block) {
      try {
        channel->block = std::make_unique<unsigned char[]>(kReadBlock);
      } catch (const std::bad_alloc&) {
        raiseError(7);
      }
    }
    const auto size = static_cast<std::int64_t>(kReadBlock);
    const std::int64_t end = offset + static_cast<std::int64_t>(target.size());
    const std::int64_t start = end > size ? end - size : 0;
    channel->blockSize = 0;
    channel->blockStart = start;
    channel->blockSize = readFromHost(*channel, start, channel->block.get(), kReadBlock);
    channel->blockReachesEnd = channel->blockSize < kReadBlock;
    delivered = fromBlock(*channel, offset, target);
  }

  channel->dataAvailable = true;
  const auto got = static_cast<std::size_t>(delivered);
  if (got < target.size()) {
    std::fill(target.begin() + static_cast<std::ptrdiff_t>(got), target.end(), '\0');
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
