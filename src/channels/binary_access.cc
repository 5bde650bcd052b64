#include "channels/binary_access.h"

#include <string.h>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "channels/channel_table.h"
#include "channels/host_failure.h"
#include "channels/output.h"
#include "termination/error.h"

namespace vrix {
namespace {

// The size of the block a Binary channel reads ahead.
constexpr std::size_t kReadBlock = std::size_t{64} * 1024;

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

// One host read of `size` bytes at `offset` into `into`; a handle without
// positions (a terminal) fails it as a bad position.
std::size_t readFromHost(Channel& channel, std::int64_t offset, void* into, std::size_t size) {
  const host::ReadAt read = host::readBytesAt(channel.handle, offset, into, size);
  if (!read.placing.ok()) raiseError(63);
  const host::Transferred& got = read.read;
  if (!got.status.ok()) raiseError(readError(got.status.failure, channel.characterDevice));
  return got.count;
}

// Fills the channel's block with the file's bytes up to offset `end`
// (exclusive): a whole block of them, or all from the start of the file.
// A block holds one byte more than the file had when its length was last
// asked for (so that its read still meets the end), and never more than
// kReadBlock.
std::size_t blockCapacityOf(const Channel& channel) {
  if (channel.block) return channel.blockCapacity;
  if (channel.lengthSeen >= 0 &&
      static_cast<std::uint64_t>(channel.lengthSeen) < std::uint64_t{kReadBlock}) {
    return static_cast<std::size_t>(channel.lengthSeen) + 1;
  }
  return kReadBlock;
}

void loadBlockEndingAt(Channel& channel, std::int64_t end) {
  if (!channel.block) {
    const std::size_t capacity = blockCapacityOf(channel);
    try {
      channel.block = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    } catch (const std::bad_alloc&) {
      raiseError(7);
    }
    channel.blockCapacity = capacity;
  }
  const std::size_t capacity = channel.blockCapacity;
  const auto size = static_cast<std::int64_t>(capacity);
  const std::int64_t start = end > size ? end - size : 0;
  channel.blockSize = 0;
  channel.blockStart = start;
  channel.blockSize = readFromHost(channel, start, channel.block.get(), capacity);
  channel.blockReachesEnd = channel.blockSize < capacity;
}

// The last byte `byte` among the first `size` bytes at `bytes`.
const unsigned char* lastOf(unsigned char byte, const unsigned char* bytes, std::size_t size) {
#if defined(__GLIBC__)
  return static_cast<const unsigned char*>(::memrchr(bytes, byte, size));
#else
  for (std::size_t i = size; i-- > 0;) {
    if (bytes[i] == byte) return bytes + i;
  }
  return nullptr;
#endif
}

Channel& binaryChannel(int number) {
  Channel* channel = findChannel(number);
  if (channel == nullptr) raiseError(52);
  aboutFile(channel->canonicalName);
  if (channel->mode != Mode::Binary) raiseError(54);
  return *channel;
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
  Channel* channel = &binaryChannel(number);
  if (target.empty()) return;
  // A run reaching past the greatest offset there can be is a position no
  // file holds.
  if (static_cast<std::uint64_t>(position) >
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - target.size()) {
    raiseError(63);
  }
  const std::int64_t offset = position - 1;

  long long delivered = channel->characterDevice ? -1 : fromBlock(*channel, offset, target);
  if (delivered < 0 && (channel->characterDevice || target.size() >= blockCapacityOf(*channel))) {
    delivered =
        static_cast<long long>(readFromHost(*channel, offset, target.data(), target.size()));
  } else if (delivered < 0) {
    loadBlockEndingAt(*channel, offset + static_cast<std::int64_t>(target.size()));
    delivered = fromBlock(*channel, offset, target);
  }

  channel->dataAvailable = true;
  const auto got = static_cast<std::size_t>(delivered);
  if (got < target.size()) {
    std::fill(target.begin() + static_cast<std::ptrdiff_t>(got), target.end(), '\0');
    channel->dataAvailable = false;
  }
}

std::int64_t lastLineFeed(int number, std::int64_t position, SourcePlace where) {
  enterOperation(where);
  Channel& channel = binaryChannel(number);
  if (channel.characterDevice) return 0;  // a device has no positions to read
  while (position > 0) {
    const std::int64_t offset = position - 1;
    const std::int64_t held = channel.blockStart + static_cast<std::int64_t>(channel.blockSize);
    if (!channel.block || offset < channel.blockStart ||
        (offset >= held && !channel.blockReachesEnd)) {
      loadBlockEndingAt(channel, offset + 1);
      continue;
    }
    if (offset >= held) {
      // Past the end of the file every byte reads as NUL: go on from the
      // last byte there is.
      position = held;
      continue;
    }
    const auto inside = static_cast<std::size_t>(offset - channel.blockStart);
    if (const unsigned char* found = lastOf('\n', channel.block.get(), inside + 1)) {
      return channel.blockStart + (found - channel.block.get()) + 1;
    }
    position = channel.blockStart;
  }
  return 0;
}

std::int64_t fileLength(int number, SourcePlace where) {
  enterOperation(where);
  Channel* channel = findChannel(number);
  if (channel == nullptr) raiseError(52);
  aboutFile(channel->canonicalName);
  if (channel->characterDevice) return channel->mode == Mode::Binary ? 0 : 1;
  flushOutput(*channel);
  const host::Positioned length = host::fileLengthOf(channel->handle);
  if (!length.status.ok()) raiseError(63);
  channel->lengthSeen = length.offset;
  return length.offset;
}

}  // namespace vrix
