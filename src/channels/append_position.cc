#include "channels/append_position.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>

#include "channels/channel_table.h"
#include "channels/host_failure.h"
#include "termination/error.h"

namespace vrix {
namespace {

constexpr unsigned char kEndOfFileMark = 0x1A;
constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kLineFeed = 0x0A;
constexpr std::int64_t kAppendSearch = static_cast<std::int64_t>(host::kMostDisplaced);
// The pieces in which the look for the last line feed goes back beyond the
// bytes the search read.
constexpr std::size_t kLookBackPiece = 4096;

[[noreturn]] void fail(Channel& channel, host::Failure failure) {
  const std::unique_ptr<Channel> gone = removeChannel(channel.number);
  (void)host::closeHandle(gone->handle);
  raiseError(readError(failure, false));
}

enum class LineEnd : std::uint8_t { unknown, crLf, lfAlone };

// The byte at `offset` of the file, read where the bytes at hand do not
// hold it.
int byteAt(Channel& channel, std::int64_t offset) {
  unsigned char byte = 0;
  const host::ReadAt got = host::readBytesAt(channel.handle, offset, &byte, 1);
  if (!got.placing.ok()) fail(channel, got.placing.failure);
  if (!got.read.status.ok()) fail(channel, got.read.status.failure);
  return got.read.count == 1 ? byte : -1;
}

// What the last line feed among `count` bytes read from `offset` says, when
// there is one: whether a carriage return stands in front of it. `before`
// is the byte in front of them, or -1 when it is not at hand.
LineEnd lastLineEndIn(Channel& channel, const unsigned char* bytes, std::size_t count,
                      std::int64_t offset, int before) {
  const std::reverse_iterator<const unsigned char*> last(bytes + count);
  const std::reverse_iterator<const unsigned char*> none(bytes);
  const auto found = std::find(last, none, kLineFeed);
  if (found == none) return LineEnd::unknown;
  const auto at = static_cast<std::size_t>(found.base() - 1 - bytes);
  int previous = -1;
  if (at > 0) {
    previous = bytes[at - 1];
  } else if (offset > 0) {
    previous = before >= 0 ? before : byteAt(channel, offset - 1);
  }
  return previous == kCarriageReturn ? LineEnd::crLf : LineEnd::lfAlone;
}

// Goes back from `end` (exclusive) to the window's start, piece by piece,
// for the last line feed.
LineEnd lookBack(Channel& channel, std::int64_t end, std::int64_t windowStart) {
  std::array<unsigned char, kLookBackPiece> piece{};
  while (end > windowStart) {
    const std::int64_t from =
        std::max(windowStart, end - static_cast<std::int64_t>(kLookBackPiece));
    const auto size = static_cast<std::size_t>(end - from);
    const host::ReadAt got = host::readBytesAt(channel.handle, from, piece.data(), size);
    if (!got.placing.ok()) fail(channel, got.placing.failure);
    if (!got.read.status.ok()) fail(channel, got.read.status.failure);
    if (got.read.count < size) return LineEnd::unknown;  // the file is shorter than it was
    const LineEnd found = lastLineEndIn(channel, piece.data(), size, from, -1);
    if (found != LineEnd::unknown) return found;
    end = from;
  }
  return LineEnd::unknown;
}

}  // namespace

void positionForAppend(Channel& channel) {
  const host::Positioned end = host::seekToEnd(channel.handle);
  if (!end.status.ok()) fail(channel, end.status.failure);
  const std::int64_t length = end.offset;
  std::int64_t start = 0;
  std::int64_t writeAt = length;
  host::TakeBack& undo = channel.takeBack;
  undo = host::TakeBack{};
  undo.handle = channel.handle;
  undo.length = length;
  LineEnd lineEnd = LineEnd::unknown;
  if (length > 0) {
    start = length > kAppendSearch ? length - kAppendSearch : 0;
    const host::Positioned at = host::seekTo(channel.handle, start);
    if (!at.status.ok()) fail(channel, at.status.failure);
    // The search reads through the channel's own buffer, as sequential
    // input does, up to the first mark or the physical end.
    std::int64_t offset = start;
    bool searching = true;
    int before = -1;  // the byte in front of the buffer's first, once read
    while (searching) {
      const host::Transferred got =
          host::readBytes(channel.handle, channel.buffer.get(), channel.capacity);
      if (!got.status.ok()) fail(channel, got.status.failure);
      if (got.count == 0) {
        channel.dataAvailable = false;
        break;
      }
      const unsigned char* begin = channel.buffer.get();
      const unsigned char* stop = begin + got.count;
      const unsigned char* mark = std::find(begin, stop, kEndOfFileMark);
      // The line feeds in front of where the block starts.
      const LineEnd seen =
          lastLineEndIn(channel, begin, static_cast<std::size_t>(mark - begin), offset, before);
      if (seen != LineEnd::unknown) lineEnd = seen;
      if (mark != stop) {
        writeAt = offset + (mark - begin);
        // What the block writes over, up to the end the file had.
        const auto toEnd = static_cast<std::size_t>(std::max<std::int64_t>(length - writeAt, 0));
        undo.displacedCount = std::min(toEnd, host::kMostDisplaced);
        if (undo.displacedCount <= static_cast<std::size_t>(stop - mark)) {
          std::copy_n(mark, undo.displacedCount, undo.displaced.begin());
        } else {
          // A buffer shorter than the search holds only their start.
          const host::ReadAt rest = host::readBytesAt(channel.handle, writeAt,
                                                      undo.displaced.data(), undo.displacedCount);
          if (!rest.placing.ok()) fail(channel, rest.placing.failure);
          if (!rest.read.status.ok()) fail(channel, rest.read.status.failure);
          undo.displacedCount = rest.read.count;
        }
        channel.dataAvailable = false;
        searching = false;
      } else {
        offset += static_cast<std::int64_t>(got.count);
        before = stop[-1];
        // A read that came back short has met the end of the file.
        searching = got.count == channel.capacity;
      }
    }
    if (lineEnd == LineEnd::unknown && start > 0) {
      const std::int64_t window = static_cast<std::int64_t>(kLineEndWindow);
      lineEnd = lookBack(channel, start, std::max<std::int64_t>(writeAt - window, 0));
    }
  }
  undo.offset = writeAt;
  channel.lineEnd = lineEnd == LineEnd::lfAlone ? "\n" : "\r\n";
  const host::Positioned placed = host::seekTo(channel.handle, writeAt);
  if (!placed.status.ok()) fail(channel, placed.status.failure);
  channel.fillCount = 0;
  channel.readIndex = 0;
}

}  // namespace vrix
