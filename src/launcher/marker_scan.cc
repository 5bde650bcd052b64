#include "launcher/marker_scan.h"

#include <cstdint>
#include <string_view>

#include "channels/binary_access.h"
#include "channels/close_channel.h"
#include "channels/open_channel.h"
#include "host/trace.h"
#include "launcher/channel_numbers.h"
#include "launcher/text_ops.h"

namespace vrix {
namespace {

constexpr int kLineFeedsExamined = 4;

// How the rule reads the file: through the scan's Binary channel, or
// through the appending pass's channel before it writes.
struct Reads {
  int channel;
  bool beforeAppend;
  void at(std::int64_t position, Text& into) const {
    if (beforeAppend) {
      readBeforeAppend(channel, position, into);
    } else {
      readAt(channel, position, into);
    }
  }
  [[nodiscard]] std::int64_t lastLineFeedFrom(std::int64_t position) const {
    return beforeAppend ? lastLineFeedBeforeAppend(channel, position)
                        : lastLineFeed(channel, position);
  }
};

// The first position the scan examines in a file of `length` bytes: the
// sixth byte from the end, or the fifth where the file's last byte is a
// line feed with no carriage return in front of it, so that the marker
// lines of a file whose lines end in line feeds alone are found as those
// of the same lines ending in CR LF are.
std::int64_t firstPosition(const Reads& reads, std::int64_t length) {
  if (length < 1) return length - 5;
  Text last(length >= 2 ? 2 : 1, ' ');
  reads.at(length >= 2 ? length - 1 : length, last);
  const bool lineFeedAlone = last.back() == '\n' && (last.size() < 2 || last.front() != '\r');
  return lineFeedAlone ? length - 4 : length - 5;
}

// The scan's rule on the file open on `reads.channel`, its trace lines
// headed by `label`: 1 when the marker stands right behind one of the
// last four line feeds examined (never for a blank marker).
int markerFoundIn(const Reads& reads, std::int64_t length, const Text& name, const Text& marker,
                  std::string_view label) {
  // Whole-number positions: exact for every length a file can have, so the
  // scan steps back one byte at a time however long the file is.
  std::int64_t scanPos = firstPosition(reads, length);
  host::trace([&] {
    return std::string(label) + " " + host::traceText(name) + ": length " + std::to_string(length) +
           ", marker " + host::traceText(marker) + ", from position " + std::to_string(scanPos);
  });
  Text window(marker.size() + 1, ' ');
  Text current(1, ' ');
  int lineFeedCount = 0;
  int markerFound = 0;
  while (scanPos > 0 && lineFeedCount < kLineFeedsExamined) {
    // A position whose byte is no line feed changes nothing, so the scan
    // passes over such positions at once, through the same reads.
    scanPos = reads.lastLineFeedFrom(scanPos);
    if (scanPos == 0) break;
    reads.at(scanPos, window);
    reads.at(scanPos, current);
    if (current[0] == '\n') {
      ++lineFeedCount;
      const bool follows = window.compare(1, marker.size(), marker) == 0;
      if (follows) markerFound = 1;
      host::trace([&] {
        return std::string(label) + ": line feed " + std::to_string(lineFeedCount) +
               " at position " + std::to_string(scanPos) +
               (follows ? ": marker follows" : ": no marker");
      });
    }
    --scanPos;
  }
  const bool blank = withoutTrailingBlanks(marker).empty();
  if (blank) markerFound = 0;
  host::trace([&] {
    return std::string(label) + ": " + std::to_string(lineFeedCount) +
           " line feeds examined: " + (markerFound == 1 ? "marker found" : "marker missing") +
           (blank ? " (a blank marker is never found)" : "");
  });
  return markerFound;
}

}  // namespace

int scanForMarker(const RunTarget& target, const Text& marker) {
  openTarget(target, kFileChannel, kBinaryMode);
  const std::int64_t length = fileLength(kFileChannel);
  const int found = markerFoundIn(Reads{kFileChannel, false}, length, target.name, marker, "scan");
  closeChannel(kFileChannel);
  return found;
}

bool markerStandsBeforeAppend(int channel, const Text& name, const Text& marker) {
  if (!readableBeforeAppend(channel)) return false;
  const std::int64_t length = fileLength(channel);
  const int found = markerFoundIn(Reads{channel, true}, length, name, marker, "append: scan again");
  endReadsBeforeAppend(channel);
  return found == 1;
}

}  // namespace vrix
