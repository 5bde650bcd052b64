#include "launcher/marker_scan.h"

#include <cstdint>

#include "channels/binary_access.h"
#include "channels/close_channel.h"
#include "channels/open_channel.h"
#include "launcher/text_ops.h"

namespace vrix {
namespace {
constexpr int kTargetChannel = 3;
constexpr int kBinaryMode = 32;
constexpr int kLineFeedsExamined = 4;
}  // namespace

int scanForMarker(const Text& targetName, const Text& marker) {
  openChannel(targetName, kTargetChannel, kDefaultRecordLength, kBinaryMode);
  // Whole-number positions: exact for every length a file can have, so the
  // scan steps back one byte at a time however long the file is.
  std::int64_t scanPos = fileLength(kTargetChannel) - 5;
  Text window(marker.size() + 1, ' ');
  Text current(1, ' ');
  int lineFeedCount = 0;
  int markerFound = 0;
  while (scanPos > 0 && lineFeedCount < kLineFeedsExamined) {
    readAt(kTargetChannel, scanPos, window);
    readAt(kTargetChannel, scanPos, current);
    if (current[0] == '\n') {
      ++lineFeedCount;
      if (window.compare(1, marker.size(), marker) == 0) markerFound = 1;
    }
    --scanPos;
  }
  closeChannel(kTargetChannel);
  if (withoutTrailingBlanks(marker).empty()) markerFound = 0;
  return markerFound;
}

}  // namespace vrix
