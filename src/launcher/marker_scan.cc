#include "launcher/marker_scan.h"

#include <cstdint>

#include "channels/binary_access.h"
#include "channels/close_channel.h"
#include "channels/open_channel.h"
#include "host/trace.h"
#include "launcher/channel_numbers.h"
#include "launcher/text_ops.h"

namespace vrix {
namespace {
constexpr int kLineFeedsExamined = 4;
}  // namespace

int scanForMarker(const RunTarget& target, const Text& marker) {
  openTarget(target, kFileChannel, kBinaryMode);
  // Whole-number positions: exact for every length a file can have, so the
  // scan steps back one byte at a time however long the file is.
  const std::int64_t length = fileLength(kFileChannel);
  std::int64_t scanPos = length - 5;
  host::trace([&] {
    return "scan " + host::traceText(target.name) + ": length " + std::to_string(length) +
           ", marker " + host::traceText(marker) + ", from position " + std::to_string(scanPos);
  });
  Text window(marker.size() + 1, ' ');
  Text current(1, ' ');
  int lineFeedCount = 0;
  int markerFound = 0;
  while (scanPos > 0 && lineFeedCount < kLineFeedsExamined) {
    // A position whose byte is no line feed changes nothing, so the scan
    // passes over such positions at once, through the same reads.
    scanPos = lastLineFeed(kFileChannel, scanPos);
    if (scanPos == 0) break;
    readAt(kFileChannel, scanPos, window);
    readAt(kFileChannel, scanPos, current);
    if (current[0] == '\n') {
      ++lineFeedCount;
      const bool follows = window.compare(1, marker.size(), marker) == 0;
      if (follows) markerFound = 1;
      host::trace([&] {
        return "scan: line feed " + std::to_string(lineFeedCount) + " at position " +
               std::to_string(scanPos) + (follows ? ": marker follows" : ": no marker");
      });
    }
    --scanPos;
  }
  closeChannel(kFileChannel);
  const bool blank = withoutTrailingBlanks(marker).empty();
  if (blank) markerFound = 0;
  host::trace([&] {
    return "scan: " + std::to_string(lineFeedCount) +
           " line feeds examined: " + (markerFound == 1 ? "marker found" : "marker missing") +
           (blank ? " (a blank marker is never found)" : "");
  });
  return markerFound;
}

}  // namespace vrix
