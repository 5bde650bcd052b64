#include "channels/plain_run.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vrix {
namespace {

constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kEndOfFileMark = 0x1A;

// Every byte at once: whether it is plain, on a file and on a device, so
// that a line's run of plain bytes is found by one look-up a byte.
constexpr std::array<bool, 256> plainBytes(bool device) {
  std::array<bool, 256> plain{};
  for (int byte = 0; byte < 256; ++byte) {
    plain[static_cast<std::size_t>(byte)] = byte != kCarriageReturn && byte != kLineFeed &&
                                            byte != 0 && (byte != kEndOfFileMark || device);
  }
  return plain;
}
constexpr std::array<bool, 256> kPlainOnFile = plainBytes(false);
constexpr std::array<bool, 256> kPlainOnDevice = plainBytes(true);

// The bytes of `word` below `bound` (at most 128), eight at a time: the
// high bit of each. A borrow can mark a byte above a true one, never one
// below it, so the lowest mark is exact. Every byte that ends a run lies
// below 0x1B, and text holds few others there.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr unsigned char kFirstOrdinary = kEndOfFileMark + 1;
constexpr std::uint64_t below(std::uint64_t word, unsigned char bound) {
  return (word - kOnes * bound) & ~word & kHighBits;
}

}  // namespace

const unsigned char* plainRunEnd(const unsigned char* from, const unsigned char* end, bool device) {
  const bool* plain = device ? kPlainOnDevice.data() : kPlainOnFile.data();
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time, where the lowest byte comes first in a word;
    // a byte below 0x1B is looked at on its own.
    while (end - from >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, from, sizeof word);
      const std::uint64_t low = below(word, kFirstOrdinary);
      if (low == 0) {
        from += 8;
        continue;
      }
      const unsigned char* at = from + std::countr_zero(low) / 8;
      if (!plain[*at]) return at;
      from = at + 1;
    }
  }
  while (from != end && plain[*from]) ++from;
  return from;
}

}  // namespace vrix
