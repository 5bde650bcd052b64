#include "channels/sequential_input.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "channels/channel_table.h"
#include "channels/host_failure.h"
#include "channels/plain_run.h"
#include "host/trace.h"
#include "termination/error.h"

namespace vrix {
namespace {

constexpr int kEndOfFileMark = 0x1A;
constexpr int kCarriageReturn = 0x0D;
constexpr int kLineFeed = 0x0A;
constexpr int kBlank = 0x20;
constexpr int kQuote = 0x22;
constexpr int kComma = 0x2C;
constexpr int kTab = 0x09;

// What a field or line read has collected: its raw text and the bytes it
// passed over. The raw text, with one end byte added, must fit a text
// value. A file's length bounds the bytes a read passes over, but a
// character device may send for ever only bytes that a read drops (the
// NUL bytes of /dev/zero), and the read would never end: there the bytes
// passed over count against the limit as if they were kept.
struct Collected {
  Text& raw;
  std::size_t start = 0;  // where in `raw` the field or line begins
  std::size_t passedOver = 0;
  [[nodiscard]] std::size_t counted() const { return raw.size() - start + passedOver; }
};

void makeRoom(const Collected& collected) {
  if (collected.counted() + 2 > kMaxTextLength) raiseError(Error::illegalFunctionCall);
}

void keep(Collected& collected, int byte) {
  makeRoom(collected);
  collected.raw.push_back(static_cast<char>(byte));
}

void passOver(Collected& collected, const Channel& channel) {
  if (!channel.characterDevice) return;
  makeRoom(collected);
  ++collected.passedOver;
}

// Keeps at once the bytes that the buffer holds from the read position on
// up to the first one that `ordinary` refuses, as keeping them one by one
// would; where they might not all fit, it keeps none and leaves them to be
// kept one by one, so that the error comes at the byte that does not fit.
template <typename Ordinary>
void keepRun(Collected& collected, Channel& channel, Ordinary ordinary) {
  const unsigned char* from = channel.buffer.get() + channel.readIndex;
  const unsigned char* end = channel.buffer.get() + channel.fillCount;
  const unsigned char* at = from;
  while (at != end && ordinary(*at)) ++at;
  const auto count = static_cast<std::size_t>(at - from);
  if (count == 0 || collected.counted() + count + 2 > kMaxTextLength) {
    return;
  }
  collected.raw.append(reinterpret_cast<const char*>(from), count);
  channel.readIndex = static_cast<std::uint16_t>(channel.readIndex + count);
}

// A byte of the data that is kept as it is: no NUL, which is passed over,
// and no end-of-file mark, which ends the data of a file.
bool dataByte(unsigned char byte, const Channel& channel) {
  return byte != 0 && (byte != kEndOfFileMark || channel.characterDevice);
}

// A byte that a line or an unquoted field only keeps: a data byte that ends
// no line.
bool plainByte(unsigned char byte, const Channel& channel) {
  return byte != kCarriageReturn && byte != kLineFeed && dataByte(byte, channel);
}

// keepRun for a line: its run of plain bytes.
void keepLineRun(Collected& collected, Channel& channel) {
  const unsigned char* from = channel.buffer.get() + channel.readIndex;
  const unsigned char* at =
      plainRunEnd(from, channel.buffer.get() + channel.fillCount, channel.characterDevice);
  const auto count = static_cast<std::size_t>(at - from);
  if (count == 0 || collected.counted() + count + 2 > kMaxTextLength) {
    return;
  }
  collected.raw.append(reinterpret_cast<const char*>(from), count);
  channel.readIndex = static_cast<std::uint16_t>(channel.readIndex + count);
}

// nextByte where the buffer holds the byte, without a call: a line's few
// single bytes (its end, the test for the end of the data) cost no more
// than its run of plain bytes.
inline int takeByte(Channel& channel) {
  if (channel.readIndex != channel.fillCount && channel.dataAvailable) {
    const unsigned char byte = channel.buffer[channel.readIndex];
    if (byte != kEndOfFileMark || channel.characterDevice) {
      ++channel.readIndex;
      return byte;
    }
  }
  return nextByte(channel);
}

// After a carriage return: a line feed right behind it belongs to the line
// end; any other byte is left for the next read.
void finishLineEnd(Channel& channel) {
  const int next = takeByte(channel);
  if (next != kLineFeed && next != kEndOfData) putBackByte(channel);
}

// A field that meets a line feed alone runs on into the next line, so a
// file written with line feeds alone reads as its fields run together and
// usually ends in "Input past end of file". The trace names the cause once
// for the file, before whatever it leads to.
void tellLoneLineFeed(Channel& channel) {
  if (channel.toldLoneLineFeed) return;
  channel.toldLoneLineFeed = true;
  host::trace([&] {
    return "fields of " + host::traceText(channel.canonicalName) +
           ": this file's lines end in LF alone; fields are ended by CR LF or CR, and a "
           "field runs on over a line feed alone";
  });
}

// A file that fills the buffer at every read is read in larger blocks, up
// to this size: a long file costs a read per block, a short one keeps its
// small buffer. The bytes delivered are the same whatever the size.
constexpr std::uint16_t kLargestInputBuffer = 32768;

void growBuffer(Channel& channel) {
  const auto larger =
      static_cast<std::uint16_t>(std::min<unsigned>(2U * channel.capacity, kLargestInputBuffer));
  channel.buffer = std::make_unique<unsigned char[]>(larger);
  channel.capacity = larger;
}

}  // namespace

Channel& inputChannel(int number) {
  Channel* channel = findChannel(number);
  if (channel == nullptr) raiseError(Error::badFileNameOrNumber);
  aboutFile(channel->canonicalName);
  if (channel->mode == Mode::Append) raiseError(Error::inputPastEndOfFile);
  if (channel->mode == Mode::Binary) raiseError(Error::badFileMode);
  return *channel;
}

int nextByte(Channel& channel) {
  if (!channel.dataAvailable) return kEndOfData;
  if (channel.readIndex == channel.fillCount) {
    if (channel.fillCount == channel.capacity && !channel.characterDevice &&
        channel.capacity < kLargestInputBuffer) {
      growBuffer(channel);
    }
    // Only a read that finds nothing is the end of the data.
    const host::Transferred got =
        host::readSome(channel.handle, channel.buffer.get(), channel.capacity);
    if (!got.status.ok()) raiseError(readError(got.status.failure, channel.characterDevice));
    channel.readIndex = 0;
    channel.fillCount = static_cast<std::uint16_t>(got.count);
    if (got.count == 0) {
      channel.dataAvailable = false;
      return kEndOfData;
    }
    if (channel.characterDevice) {
      // A device may send for ever; what one channel takes from it is
      // bounded in all, as a line is.
      channel.deviceBytes += got.count;
      if (channel.deviceBytes > kMostDeviceBytes) raiseError(Error::illegalFunctionCall);
    }
  }
  const int byte = channel.buffer[channel.readIndex++];
  if (byte == kEndOfFileMark && !channel.characterDevice) {
    putBackByte(channel);
    channel.dataAvailable = false;
    return kEndOfData;
  }
  return byte;
}

void putBackByte(Channel& channel) { --channel.readIndex; }

Text readField(int number, SourcePlace where) {
  enterOperation(where);
  Channel& channel = inputChannel(number);

  Text raw;
  Collected collected{raw};
  int byte = nextByte(channel);
  while (byte == kBlank) {
    passOver(collected, channel);
    byte = nextByte(channel);
  }
  if (byte == kEndOfData) raiseError(Error::inputPastEndOfFile);

  const bool quoted = byte == kQuote;
  if (quoted) {
    keep(collected, kQuote);
    byte = nextByte(channel);
  }
  // Whether the field ended where a further look is needed: at its closing
  // quote or at the end of the data.
  bool lookOn = true;
  while (byte != kEndOfData) {
    if (!quoted && byte == kCarriageReturn) {
      finishLineEnd(channel);
      lookOn = false;
      break;
    }
    if (!quoted && byte == kLineFeed) {
      // A line feed never ends an unquoted field: the field runs on into
      // the next line, without the line feeds and one carriage return.
      tellLoneLineFeed(channel);
      do {
        passOver(collected, channel);
        byte = nextByte(channel);
      } while (byte == kLineFeed);
      if (byte == kCarriageReturn) {
        passOver(collected, channel);
        byte = nextByte(channel);
      }
      continue;
    }
    if (byte == 0) {
      passOver(collected, channel);
      byte = nextByte(channel);
      continue;
    }
    if (!quoted && byte == kComma) {
      lookOn = false;
      break;
    }
    if (quoted && byte == kQuote) break;
    keep(collected, byte);
    if (quoted) {
      // Line ends belong to a quoted field.
      keepRun(collected, channel,
              [&](unsigned char next) { return next != kQuote && dataByte(next, channel); });
    } else {
      keepRun(collected, channel,
              [&](unsigned char next) { return next != kComma && plainByte(next, channel); });
    }
    byte = nextByte(channel);
  }
  if (lookOn) {
    for (byte = nextByte(channel); byte == kBlank; byte = nextByte(channel)) {
      passOver(collected, channel);
    }
    if (byte == kCarriageReturn) {
      finishLineEnd(channel);
    } else if (byte != kComma && byte != kEndOfData) {
      putBackByte(channel);
    }
  }

  // The value: leading blanks, tabs and line feeds passed over; then either
  // the text between double quotes, or the rest up to a comma without its
  // trailing blanks.
  std::size_t from = 0;
  while (from < raw.size() &&
         (raw[from] == kBlank || raw[from] == kTab || raw[from] == kLineFeed)) {
    ++from;
  }
  if (from < raw.size() && raw[from] == kQuote) {
    const std::size_t close = raw.find(static_cast<char>(kQuote), from + 1);
    return raw.substr(from + 1, close == Text::npos ? Text::npos : close - from - 1);
  }
  Text value = raw.substr(from, raw.find(static_cast<char>(kComma), from) - from);
  value.erase(value.find_last_not_of(static_cast<char>(kBlank)) + 1);
  return value;
}

bool takeLine(Channel& channel, Text& into) {
  int byte = takeByte(channel);
  if (byte == kEndOfData) return false;
  Collected collected{into, into.size()};
  while (byte != kEndOfData) {
    if (byte == kCarriageReturn) {
      finishLineEnd(channel);
      break;
    }
    if (byte == kLineFeed) {
      // Line feeds, and one carriage return right behind them, belong to
      // the line: only a carriage return of its own ends it.
      while (byte == kLineFeed) {
        keep(collected, byte);
        byte = takeByte(channel);
      }
      if (byte == kCarriageReturn) {
        keep(collected, byte);
        byte = takeByte(channel);
      }
      continue;
    }
    if (byte == 0) {
      passOver(collected, channel);
    } else {
      keep(collected, byte);
      keepLineRun(collected, channel);
    }
    byte = takeByte(channel);
  }
  return true;
}

bool atEnd(Channel& channel) {
  if (takeByte(channel) == kEndOfData) return true;
  putBackByte(channel);
  return false;
}

Text readLine(int number, SourcePlace where) {
  enterOperation(where);
  Channel& channel = inputChannel(number);
  Text line;
  if (!takeLine(channel, line)) raiseError(Error::inputPastEndOfFile);
  return line;
}

int atEndOfFile(int number, SourcePlace where) {
  enterOperation(where);
  Channel* channel = findChannel(number);
  if (channel == nullptr) raiseError(Error::badFileNameOrNumber);
  aboutFile(channel->canonicalName);
  switch (channel->mode) {
    case Mode::Append: raiseError(Error::badFileMode);
    case Mode::Binary: return channel->dataAvailable ? 0 : -1;
    case Mode::Input: break;
  }
  return atEnd(*channel) ? -1 : 0;
}

}  // namespace vrix
