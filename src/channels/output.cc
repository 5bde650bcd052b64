#include "channels/output.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "channels/channel_table.h"
#include "channels/host_failure.h"
#include "termination/error.h"

namespace vrix {
namespace {

constexpr unsigned char kEndOfFileMark = 0x1A;
constexpr std::int64_t kAppendSearch = 128;

// What a host write of `size` bytes came to: the error it raises (0 when
// the host took every byte), and whether the disk was full, which closes
// the channel before the error is reported.
struct WriteOutcome {
  int error = 0;
  bool full = false;
};

WriteOutcome outcomeOf(const host::Transferred& written, std::size_t size, bool device) {
  const bool full = written.status.ok() ? written.count < size
                                        : written.status.failure == host::Failure::diskFull;
  if (full) return WriteOutcome{device ? 57 : 61, true};
  if (!written.status.ok()) return WriteOutcome{writeError(written.status.failure, device), false};
  return WriteOutcome{};
}

// One host write of `size` bytes; on failure raises as flushOutput says.
void writeOut(Channel& channel, const unsigned char* bytes, std::size_t size) {
  const WriteOutcome outcome =
      outcomeOf(host::writeBytes(channel.handle, bytes, size), size, channel.characterDevice);
  if (outcome.full) {
    // What the host took stays in the file; the channel goes before the
    // error is reported so that the final closing does not meet it again.
    const std::unique_ptr<Channel> gone = removeChannel(channel.number);
    (void)host::closeHandle(gone->handle);
  }
  if (outcome.error != 0) raiseError(outcome.error);
}

}  // namespace

void writeLine(int channel, const Text& text, SourcePlace where) {
  enterOperation(where);
  Channel* open = findChannel(channel);
  if (open == nullptr) raiseError(52);
  aboutFile(open->canonicalName);
  if (open->mode == Mode::Input) raiseError(54);
  writeBytes(*open, text);
  writeBytes(*open, "\r\n");
  if (open->characterDevice) flushOutput(*open);
}

void writeBytes(Channel& channel, std::string_view bytes) {
  if (bytes.empty()) return;
  if (channel.mode == Mode::Binary) raiseError(54);
  const auto* run = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (channel.readIndex == channel.capacity) {
      flushOutput(channel);
      const std::size_t rest = bytes.size() - i;
      if (rest >= channel.capacity && !channel.characterDevice) {
        writeOut(channel, run + i, rest);
        return;
      }
    }
    // A device would take the end-of-file mark as the end of its input.
    if (channel.characterDevice && run[i] == kEndOfFileMark) continue;
    channel.buffer[channel.readIndex++] = run[i];
  }
}

void flushOutput(Channel& channel) {
  if (channel.mode != Mode::Append) return;
  const std::size_t waiting = channel.readIndex;
  channel.readIndex = 0;
  if (waiting == 0) return;
  writeOut(channel, channel.buffer.get(), waiting);
}

int flushBeforeClose(Channel& channel) {
  if (channel.mode != Mode::Append) return 0;
  const std::size_t waiting = channel.readIndex;
  channel.readIndex = 0;
  if (waiting == 0) return 0;
  return outcomeOf(host::writeBytes(channel.handle, channel.buffer.get(), waiting), waiting,
                   channel.characterDevice)
      .error;
}

void positionForAppend(Channel& channel) {
  auto fail = [&channel](host::Failure failure) {
    const std::unique_ptr<Channel> gone = removeChannel(channel.number);
    (void)host::closeHandle(gone->handle);
    raiseError(readError(failure, false));
  };
  const host::Positioned end = host::seekToEnd(channel.handle);
  if (!end.status.ok()) fail(end.status.failure);
  const std::int64_t length = end.offset;
  std::int64_t start = 0;
  std::int64_t writeAt = length;
  if (length > 0) {
    start = length > kAppendSearch ? length - kAppendSearch : 0;
    const host::Positioned at = host::seekTo(channel.handle, start);
    if (!at.status.ok()) fail(at.status.failure);
    // The search reads through the channel's own buffer, as sequential
    // input does, up to the first mark or the physical end.
    std::int64_t offset = start;
    bool searching = true;
    while (searching) {
      const host::Transferred got =
          host::readBytes(channel.handle, channel.buffer.get(), channel.capacity);
      if (!got.status.ok()) fail(got.status.failure);
      if (got.count == 0) {
        channel.dataAvailable = false;
        break;
      }
      const unsigned char* begin = channel.buffer.get();
      const unsigned char* mark = std::find(begin, begin + got.count, kEndOfFileMark);
      if (mark != begin + got.count) {
        writeAt = offset + (mark - begin);
        channel.dataAvailable = false;
        searching = false;
      } else {
        offset += static_cast<std::int64_t>(got.count);
        // A read that came back short has met the end of the file.
        searching = got.count == channel.capacity;
      }
    }
  }
  const host::Positioned placed = host::seekTo(channel.handle, writeAt);
  if (!placed.status.ok()) fail(placed.status.failure);
  channel.fillCount = 0;
  channel.readIndex = 0;
}

}  // namespace vrix
