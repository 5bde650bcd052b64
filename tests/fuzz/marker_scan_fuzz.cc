// The marker scan over arbitrary target files and markers, each answer held
// against a plain reading of the scan's rules.
//
// Input: one byte for the marker's length, one for a run of filler in KiB
// (0 to 255), one for where the filler goes into the content (a count of
// bytes from the content's end), one for the filler's byte, then the marker
// and the content. The filler makes files far longer than an input, so the
// scan crosses the blocks its reads are served from, with the content's
// line feeds on either side of a block's edge.
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "channels/channel_table.h"
#include "channels/close_channel.h"
#include "channels/text_value.h"
#include "fuzz_drive.h"
#include "launcher/marker_scan.h"
#include "termination/error.h"

namespace vrix::fuzz {
namespace {

// Backwards from five bytes before the end (four, where the last byte is a
// line feed with no carriage return in front of it), over at most four
// line feeds: behind each, the marker's length of bytes, NUL past the end.
// (Only the positions that hold a line feed can change the answer.)
int expectedAnswer(std::string_view file, std::string_view marker) {
  int found = 0;
  const bool lineFeedAlone =
      !file.empty() && file.back() == '\n' && (file.size() < 2 || file[file.size() - 2] != '\r');
  const std::size_t skipped = lineFeedAlone ? 4 : 5;
  if (file.size() > skipped) {
    std::size_t from = file.size() - skipped - 1;  // the offset of the first position examined
    for (int lineFeeds = 0; lineFeeds < 4; ++lineFeeds) {
      // The C library's search, not one compiled here: the fuzzer would
      // follow every byte of it.
      const void* hit = ::memrchr(file.data(), '\n', from + 1);
      if (hit == nullptr) break;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - file.data());
      std::string behind(file.substr(at + 1, marker.size()));
      behind.resize(marker.size(), '\0');
      if (behind == marker) found = 1;
      if (at == 0) break;
      from = at - 1;
    }
  }
  if (marker.find_first_not_of(' ') == std::string_view::npos) found = 0;
  return found;
}

}  // namespace
}  // namespace vrix::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vrix::fuzz::makeDrive();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vrix::fuzz;
  if (size < 4) return 0;
  const std::size_t markerLength = std::min<std::size_t>(data[0], size - 4);
  const std::size_t fillerLength = std::size_t{data[1]} * 1024;
  const vrix::Text marker(reinterpret_cast<const char*>(data) + 4, markerLength);
  const std::string_view content(reinterpret_cast<const char*>(data) + 4 + markerLength,
                                 size - 4 - markerLength);
  const std::size_t split = content.size() - std::min<std::size_t>(data[2], content.size());
  std::string file(content.substr(0, split));
  file.append(fillerLength, static_cast<char>(data[3]));
  file.append(content.substr(split));
  putFile("T.TXT", file);

  int answer = -1;
  try {
    vrix::RunTarget target;
    target.name = "C:\\T.TXT";
    answer = vrix::scanForMarker(target, marker);
  } catch (const vrix::RaisedError&) {
    finding("the scan of an ordinary file failed");
  }
  if (answer != expectedAnswer(file, marker)) finding("answer differs from the scan's rules");
  if (vrix::firstOpenChannel() != 0) finding("the scan left a channel open");
  try {
    vrix::closeAllChannels();
  } catch (const vrix::RaisedError&) {
    finding("closing failed");
  }
  return 0;
}
