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
  if (!read.placing.ok()) raiseError(Error::badRecordNumber);
  const host::Transferred& got = read.read;
  if (!got.status.ok()) raiseError(readError(got.status.failure, channel.characterDevice));
  return got.count;
}

// The first block of a file whose length is known: its last bytes, where
// the scan begins and, in a file that has its marker, ends. It is small, so
// that such a scan needs no new memory; the next block has the full size.
constexpr std::size_t kTailBlock = 512;

// The size of a full block: one byte more than the file had when its length
// was last asked for (so that its read still meets the end), and never more
// than kReadBlock.
std::size_t fullCapacityOf(const Channel& channel) {
  if (channel.lengthSeen >= 0 &&
      static_cast<std::uint64_t>(channel.lengthSeen) < std::uint64_t{kReadBlock}) {
    return static_cast<std::size_t>(channel.lengthSeen) + 1;
  }
  return kReadBlock;
}

// Fills the channel's block so that it holds the bytes from offset `from`
// up to offset `end` (exclusive): a block ending at `end`, reaching as far
// back as a full block does or to the start of the file. The first block of
// a file whose length is known is the tail block instead, when it holds
// them: it ends one byte past the end of the file, or at `end` beyond it.
void loadBlock(Channel& channel, std::int64_t from, std::int64_t end) {
  std::size_t capacity = fullCapacityOf(channel);
  std::int64_t blockEnd = end;
  if (!channel.block && channel.lengthSeen >= 0 && capacity > kTailBlock) {
    const std::int64_t tailEnd = std::max(end, channel.lengthSeen + 1);
    if (from >= tailEnd - static_cast<std::int64_t>(kTailBlock)) {
      capacity = kTailBlock;
      blockEnd = tailEnd;
    }
  }
  if (!channel.block || channel.blockCapacity != capacity) {
    channel.block.reset();
    try {
      channel.block = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    } catch (const std::bad_alloc&) {
      raiseError(Error::outOfMemory);
    }
    channel.blockCapacity = capacity;
  }
  const auto size = static_cast<std::int64_t>(capacity);
  const std::int64_t start = blockEnd > size ? blockEnd - size : 0;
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

Channel& openChannelNumbered(int number) {
  Channel* channel = findChannel(number);
  if (channel == nullptr) raiseError(Error::badFileNameOrNumber);
  aboutFile(channel->canonicalName);
  return *channel;
}

bool unwrittenAppend(const Channel& channel) {
  return channel.mode == Mode::Append && !channel.characterDevice && channel.held.empty() &&
         !channel.reachedFile && channel.readIndex == 0;
}

Channel& binaryChannel(int number) {
  Channel& channel = openChannelNumbered(number);
  if (channel.mode != Mode::Binary) raiseError(Error::badFileMode);
  return channel;
}

Channel& unwrittenAppendChannel(int number) {
  Channel& channel = openChannelNumbered(number);
  if (!unwrittenAppend(channel)) raiseError(Error::badFileMode);
  return channel;
}

void readInto(Channel& channelRecord, std::int64_t position, Text& target) {
  Channel* channel = &channelRecord;
  if (target.empty()) return;
  // A run reaching past the greatest offset there can be is a position no
  // file holds.
  if (static_cast<std::uint64_t>(position) >
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - target.size()) {
    raiseError(Error::badRecordNumber);
  }
  const std::int64_t offset = position - 1;

  long long delivered = channel->characterDevice ? -1 : fromBlock(*channel, offset, target);
  if (delivered < 0 && (channel->characterDevice || target.size() >= fullCapacityOf(*channel))) {
    delivered =
        static_cast<long long>(readFromHost(*channel, offset, target.data(), target.size()));
  } else if (delivered < 0) {
    loadBlock(*channel, offset, offset + static_cast<std::int64_t>(target.size()));
    delivered = fromBlock(*channel, offset, target);
  }

  channel->dataAvailable = true;
  const auto got = static_cast<std::size_t>(delivered);
  if (got < target.size()) {
    std::fill(target.begin() + static_cast<std::ptrdiff_t>(got), target.end(), '\0');
    channel->dataAvailable = false;
  }
}

std::int64_t lastLineFeedIn(Channel& channel, std::int64_t position) {
  if (channel.characterDevice) return 0;  // a device has no positions to read
  while (position > 0) {
    const std::int64_t offset = position - 1;
    const std::int64_t held = channel.blockStart + static_cast<std::int64_t>(channel.blockSize);
    if (!channel.block || offset < channel.blockStart ||
        (offset >= held && !channel.blockReachesEnd)) {
      loadBlock(channel, offset, offset + 1);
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
  if (position <= 0) raiseError(Error::badRecordNumber);
  readInto(binaryChannel(number), position, target);
}

std::int64_t lastLineFeed(int number, std::int64_t position, SourcePlace where) {
  enterOperation(where);
  return lastLineFeedIn(binaryChannel(number), position);
}

bool readableBeforeAppend(int number, SourcePlace where) {
  enterOperation(where);
  return unwrittenAppend(openChannelNumbered(number));
}

void readBeforeAppend(int number, std::int64_t position, Text& target, SourcePlace where) {
  enterOperation(where);
  if (position <= 0) raiseError(Error::badRecordNumber);
  readInto(unwrittenAppendChannel(number), position, target);
}

std::int64_t lastLineFeedBeforeAppend(int number, std::int64_t position, SourcePlace where) {
  enterOperation(where);
  return lastLineFeedIn(unwrittenAppendChannel(number), position);
}

void endReadsBeforeAppend(int number, SourcePlace where) {
  enterOperation(where);
  const Channel& channel = unwrittenAppendChannel(number);
  if (!host::seekTo(channel.handle, channel.takeBack.offset).status.ok()) {
    raiseError(Error::badRecordNumber);
  }
}

std::int64_t fileLength(int number, SourcePlace where) {
  enterOperation(where);
  Channel* channel = findChannel(number);
  if (channel == nullptr) raiseError(Error::badFileNameOrNumber);
  aboutFile(channel->canonicalName);
  if (channel->characterDevice) return channel->mode == Mode::Binary ? 0 : 1;
  // Asked right after the open, before anything is written: the open's
  // own answer serves.
  const std::int64_t atOpen = channel->lengthAtOpen;
  channel->lengthAtOpen = -1;
  if (atOpen >= 0 && channel->held.empty() && !channel->reachedFile && channel->readIndex == 0) {
    channel->lengthSeen = atOpen;
    return atOpen;
  }
  flushOutput(*channel);
  const host::Positioned length = host::fileLengthOf(channel->handle);
  if (!length.status.ok()) raiseError(Error::badRecordNumber);
  channel->lengthSeen = length.offset;
  return length.offset;
}

}  // namespace vrix
