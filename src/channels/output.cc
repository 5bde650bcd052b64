#include "channels/output.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "channels/channel_table.h"
#include "channels/host_failure.h"
#include "host/trace.h"
#include "termination/error.h"

namespace vrix {
namespace {

constexpr unsigned char kEndOfFileMark = 0x1A;

// What a host write of `size` bytes came to: the error it raises (none when
// the host took every byte), and whether the disk was full.
struct WriteOutcome {
  std::optional<Error> error;
  bool full = false;
};

WriteOutcome outcomeOf(const host::Transferred& written, std::size_t size, bool device) {
  const bool full = written.status.ok() ? written.count < size
                                        : written.status.failure == host::Failure::diskFull;
  // A short write is a full disk, whatever the host said of it.
  if (full) return WriteOutcome{writeError(host::Failure::diskFull, device), true};
  if (!written.status.ok()) return WriteOutcome{writeError(written.status.failure, device), false};
  return WriteOutcome{};
}

bool onDisk(const Channel& channel) {
  return channel.mode == Mode::Append && !channel.characterDevice;
}

// One host write of `size` bytes to a device; on failure raises as
// flushOutput says.
void writeToDevice(Channel& channel, const unsigned char* bytes, std::size_t size) {
  const WriteOutcome outcome = outcomeOf(host::writeBytes(channel.handle, bytes, size), size, true);
  if (outcome.full) {
    // The channel goes before the error is reported, so that the final
    // closing does not meet it again.
    const std::unique_ptr<Channel> gone = removeChannel(channel.number);
    (void)host::closeHandle(gone->handle);
  }
  if (outcome.error) raiseError(*outcome.error);
}

// Puts the file back as it was before the block, when some of it reached
// the file; false when that fails, and the trace says why.
bool takeBackBlock(Channel& channel) {
  if (!channel.reachedFile) return true;
  const host::Status back = host::takeBack(channel.takeBack);
  if (back.ok()) {
    channel.reachedFile = false;
    host::trace([&] {
      return "append: the block was taken back; " + host::traceText(channel.canonicalName) +
             " is as it was, " + std::to_string(channel.takeBack.length) + " bytes";
    });
    return true;
  }
  host::trace([&] {
    return "append: the block could not be taken back from " +
           host::traceText(channel.canonicalName) + ": " + host::failureText(back.code);
  });
  channel.takeBackFailure = back.failure;
  return false;
}

// After a failing write of the block, with the ending signals held: the
// file goes back as it was and the channel goes. A file that cannot be put
// back keeps its channel, so that the end of the program tries once more
// and reports that too.
[[noreturn]] void giveUp(Channel& channel, Error error) {
  aboutFile(channel.canonicalName);
  const bool back = takeBackBlock(channel);
  if (back && channel.guarded) {
    host::unguardBlock();
    channel.guarded = false;
  }
  host::releaseEndingSignals();
  if (back) {
    const std::unique_ptr<Channel> gone = removeChannel(channel.number);
    (void)host::closeHandle(gone->handle);
  }
  raiseError(error);
}

// Writes what the block holds with one host write; on failure gives up.
void sendHeld(Channel& channel) {
  if (channel.held.empty()) return;
  channel.reachedFile = true;
  const auto* bytes = reinterpret_cast<const unsigned char*>(channel.held.data());
  const WriteOutcome outcome = outcomeOf(
      host::writeBytes(channel.handle, bytes, channel.held.size()), channel.held.size(), false);
  if (outcome.error) giveUp(channel, *outcome.error);
  channel.held.clear();
}

// A block that has outgrown what is held of it goes out as a piece, guarded
// from then on: a signal that ends the program takes it back first.
void sendPiece(Channel& channel) {
  if (channel.held.empty()) return;
  if (!channel.guarded) {
    host::guardBlock(channel.takeBack);
    channel.guarded = true;
  }
  // Held while it goes out, so that a failure puts the file back before
  // any signal acts.
  host::holdEndingSignals();
  sendHeld(channel);
  host::releaseEndingSignals();
}

}  // namespace

void writeLine(int channel, const Text& text, SourcePlace where) {
  enterOperation(where);
  Channel* open = findChannel(channel);
  if (open == nullptr) raiseError(Error::badFileNameOrNumber);
  aboutFile(open->canonicalName);
  if (open->mode == Mode::Input) raiseError(Error::badFileMode);
  putLine(*open, text);
}

void putLine(Channel& channel, std::string_view text) {
  if (onDisk(channel)) {
    channel.held.append(text);
    channel.held.append(channel.lineEnd);
    if (channel.held.size() >= kHeldBlock) sendPiece(channel);
    return;
  }
  writeBytes(channel, text);
  writeBytes(channel, "\r\n");
  if (channel.characterDevice) flushOutput(channel);
}

void writeBytes(Channel& channel, std::string_view bytes) {
  if (bytes.empty()) return;
  if (channel.mode == Mode::Binary) raiseError(Error::badFileMode);
  if (onDisk(channel)) {
    channel.held.append(bytes);
    if (channel.held.size() >= kHeldBlock) sendPiece(channel);
    return;
  }
  const auto* run = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (channel.readIndex == channel.capacity) flushOutput(channel);
    // A device would take the end-of-file mark as the end of its input.
    if (channel.characterDevice && run[i] == kEndOfFileMark) continue;
    channel.buffer[channel.readIndex++] = run[i];
  }
}

void flushOutput(Channel& channel) {
  if (channel.mode != Mode::Append) return;
  if (onDisk(channel)) {
    sendPiece(channel);
    return;
  }
  const std::size_t waiting = channel.readIndex;
  channel.readIndex = 0;
  if (waiting == 0) return;
  writeToDevice(channel, channel.buffer.get(), waiting);
}

void landBlock(Channel& channel) {
  // Held from before the last write until the block is in: a signal that
  // comes meanwhile finds either the file as it was or the whole block.
  host::holdEndingSignals();
  sendHeld(channel);
  channel.held.shrink_to_fit();
  // The guard's handlers go while the signals wait, so that a signal held
  // meanwhile is seen for what it does by default.
  if (channel.guarded) {
    host::unguardBlock();
    channel.guarded = false;
  }
  if (channel.reachedFile && host::endingSignalHeld()) {
    host::trace("append: a signal came while the block went in");
    (void)takeBackBlock(channel);
  } else {
    channel.reachedFile = false;  // the block is in: nothing to take back
  }
  // A signal held meanwhile acts now and ends the program.
  host::releaseEndingSignals();
}

void abandonBlock(Channel& channel) {
  channel.held.clear();
  host::holdEndingSignals();
  const bool back = takeBackBlock(channel);
  if (channel.guarded) {
    host::unguardBlock();
    channel.guarded = false;
  }
  host::releaseEndingSignals();
  if (!back) {
    const std::unique_ptr<Channel> gone = removeChannel(channel.number);
    (void)host::closeHandle(gone->handle);
    raiseError(writeError(gone->takeBackFailure, false));
  }
}

}  // namespace vrix
