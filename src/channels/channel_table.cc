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

bool inRange(int number) { return number >= kFirstChannel && number <= kLastChannel; }

}  // namespace

Channel* findChannel(int number) {
  return inRange(number) ? table()[static_cast<std::size_t>(number)].get() : nullptr;
}

void addChannel(std::unique_ptr<Channel> channel) {
  const std::size_t slot = channel->number;
  table()[slot] = std::move(channel);
}

std::unique_ptr<Channel> removeChannel(int number) {
  if (!inRange(number)) return nullptr;
  return std::move(table()[static_cast<std::size_t>(number)]);
}

int firstOpenChannel() {
  for (int number = kFirstChannel; number <= kLastChannel; ++number) {
    if (table()[static_cast<std::size_t>(number)]) return number;
  }
  return 0;
}

}  // namespace vrix
