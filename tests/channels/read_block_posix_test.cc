// Positioned reads served from a Binary channel's block read ahead give
// exactly what a read of their own gives, whatever the file and the order
// of the reads; and the marker scan built on them answers as the plain
// rules say.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "channels/binary_access.h"
#include "channels/channel_drive.h"
#include "channels/close_channel.h"
#include "channels/open_channel.h"
#include "channels/sequential_input.h"
#include "launcher/marker_scan.h"

namespace vrix::support {
namespace {

constexpr std::size_t kBlock = 64 * 1024;
// The first block of a file whose length was asked for holds its last
// bytes and no more than this.
constexpr std::size_t kTail = 512;

// What one positioned read of its own gives: the bytes from the position
// on, NUL past the end, and whether every byte was there.
struct Expected {
  std::string bytes;
  bool complete;
};

Expected plainRead(const std::string& file, std::int64_t position, std::size_t count) {
  Expected expected{std::string(count, '\0'), true};
  const auto offset = static_cast<std::size_t>(position - 1);
  for (std::size_t i = 0; i < count; ++i) {
    if (offset + i < file.size()) {
      expected.bytes[i] = file[offset + i];
    } else {
      expected.complete = false;
    }
  }
  return expected;
}

// The marker rules, read straight off the file's bytes.
int plainScan(const std::string& file, const std::string& marker) {
  std::int64_t position = static_cast<std::int64_t>(file.size()) - 5;
  int lineFeeds = 0;
  int found = 0;
  while (position > 0 && lineFeeds < 4) {
    const auto at = static_cast<std::size_t>(position - 1);
    if (file[at] == '\n') {
      ++lineFeeds;
      if (plainRead(file, position + 1, marker.size()).bytes == marker) found = 1;
    }
    --position;
  }
  if (marker.find_first_not_of(' ') == std::string::npos) found = 0;
  return found;
}

std::string randomFile(std::mt19937& random, std::size_t size) {
  // Mostly letters, with line feeds, carriage returns, marks and NULs, so
  // that line starts fall anywhere, across block edges included.
  std::string file(size, 'x');
  std::uniform_int_distribution<int> kind(0, 99);
  std::uniform_int_distribution<int> letter('a', 'z');
  for (char& c : file) {
    const int k = kind(random);
    c = k < 2   ? '\n'
        : k < 3 ? '\r'
        : k < 4 ? '\x1A'
        : k < 5 ? '\0'
                : static_cast<char>(letter(random));
  }
  return file;
}

std::vector<std::size_t> sizesAroundBlocks() {
  return {0,
          1,
          5,
          6,
          kTail - 1,
          kTail,
          kTail + 1,
          kTail + 6,
          4200,
          kBlock - 1,
          kBlock,
          kBlock + 1,
          kBlock + 7,
          2 * kBlock - 3,
          2 * kBlock,
          2 * kBlock + 5,
          3 * kBlock + 100};
}

using ReadBlock = ChannelDrive;

TEST_F(ReadBlock, EveryReadGivesWhatAPlainReadGives) {
  std::mt19937 random(20261220);
  for (const std::size_t size : sizesAroundBlocks()) {
    const std::string file = randomFile(random, size);
    writeFile(path("DATA.BIN"), file);
    const auto length = static_cast<std::int64_t>(size);
    std::uniform_int_distribution<std::int64_t> anywhere(1, length + 300);
    std::uniform_int_distribution<std::size_t> count(1, 300);

    // A backward walk as the scan makes it, window then byte, from near the
    // end across the block edges; then jumps anywhere, with now and then a
    // read longer than a block.
    std::vector<std::pair<std::int64_t, std::size_t>> reads;
    const std::size_t window = count(random);
    for (std::int64_t at = length - 5;
         at > 0 && at > length - 3 * static_cast<std::int64_t>(kBlock);
         at -= 1 + static_cast<std::int64_t>(random() % 97)) {
      reads.emplace_back(at, window);
      reads.emplace_back(at, 1);
    }
    for (int i = 0; i < 200; ++i) reads.emplace_back(anywhere(random), count(random));
    reads.emplace_back(1, kBlock + 10);
    reads.emplace_back(length > 2 ? length - 2 : 1, 5);

    // A length asked for sizes the blocks, and the first read places the
    // first of them: near the end as the scan's, just inside or just beyond
    // the reach of the tail block, or at the start.
    const auto tail = static_cast<std::int64_t>(kTail);
    for (const bool lengthAsked : {false, true}) {
      for (const std::int64_t first : {length - 5, length + 1 - tail, length - tail, length / 2}) {
        SCOPED_TRACE("file of " + std::to_string(size) + " bytes" +
                     (lengthAsked ? ", its length asked for" : "") + ", first read at " +
                     std::to_string(std::max<std::int64_t>(first, 1)));
        openChannel("DATA.BIN", 3, kDefaultRecordLength, kBinary);
        if (lengthAsked) {
          ASSERT_EQ(fileLength(3), length);
        }
        std::vector<std::pair<std::int64_t, std::size_t>> all{
            {std::max<std::int64_t>(first, 1), window}};
        all.insert(all.end(), reads.begin(), reads.end());
        for (const auto& [position, n] : all) {
          Text target(n, '?');
          readAt(3, position, target);
          const Expected expected = plainRead(file, position, n);
          ASSERT_EQ(target, expected.bytes) << "at " << position << ", " << n << " bytes";
          ASSERT_EQ(atEndOfFile(3), expected.complete ? 0 : -1) << "at " << position;
        }
        closeChannel(3);
      }
    }
  }
}

TEST_F(ReadBlock, TheScanAnswersAsThePlainRulesSay) {
  std::mt19937 random(17);
  const std::vector<std::string> markers = {"MARK", "M",   "-- sent --",
                                            "",     "   ", std::string(400, 'Q')};
  for (const std::size_t size : sizesAroundBlocks()) {
    for (const std::string& marker : markers) {
      std::string file = randomFile(random, size);
      // Put the marker behind a line feed near a block edge now and then,
      // and sometimes so that it runs past the end of the file.
      if (size > 20 && random() % 2 == 0) {
        const std::size_t edge = size > kBlock ? size - kBlock : size / 2;
        const std::size_t at = std::min(edge + random() % 8, size - 6);
        file[at] = '\n';
        for (std::size_t i = 0; i < marker.size() && at + 1 + i < size; ++i) {
          file[at + 1 + i] = marker[i];
        }
      }
      writeFile(path("NOTE.TXT"), file);
      SCOPED_TRACE("file of " + std::to_string(size) + " bytes, marker of " +
                   std::to_string(marker.size()));
      RunTarget target;
      target.name = "NOTE.TXT";
      EXPECT_EQ(scanForMarker(target, marker), plainScan(file, marker));
    }
  }
}

}  // namespace
}  // namespace vrix::support
