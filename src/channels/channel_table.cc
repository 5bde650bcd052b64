#include "channels/channel_table.h"

#include <array>
#include <cstddef>
#include <utility>

namespace vrix {
namespace {

std::array<std::unique_ptr<Channel>, kLastChannel + 1>& table() {
  static std::array<std::unique_ptr<Channel>, kLastChannel + 1> channels;
  return channels;
}

// How many channels are open: with none, as at each open of a typical run
// and at its end, nothing is searched.
int& openCount() {
  static int count = 0;
  return count;
}

bool inRange(int number) { return number >= kFirstChannel && number <= kLastChannel; }

}  // namespace

Channel* findChannel(int number) {
  return inRange(number) ? table()[static_cast<std::size_t>(number)].get() : nullptr;
}

void addChannel(std::unique_ptr<Channel> channel) {
  const std::size_t slot = channel->number;
  if (!table()[slot]) ++openCount();
  table()[slot] = std::move(channel);
}

std::unique_ptr<Channel> removeChannel(int number) {
  if (!inRange(number)) return nullptr;
  std::unique_ptr<Channel> removed = std::move(table()[static_cast<std::size_t>(number)]);
  if (removed) --openCount();
  return removed;
}

int firstOpenChannel() {
  if (openCount() == 0) return 0;
  for (int number = kFirstChannel; number <= kLastChannel; ++number) {
    if (table()[static_cast<std::size_t>(number)]) return number;
  }
  return 0;
}

}  // namespace vrix
