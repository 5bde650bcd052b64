// The channel table: the open channels, looked up by number.
#pragma once

#include <memory>

#include "channels/channel.h"

namespace vrix {

// The channel open on `number`, or nullptr (also for numbers outside 1 to
// 255).
Channel* findChannel(int number);

// Enters a record; its number must be free.
void addChannel(std::unique_ptr<Channel> channel);

// Takes the record out of the table and hands it back; the number is free
// again.
std::unique_ptr<Channel> removeChannel(int number);

// The lowest open channel number, or 0 when none is open.
int firstOpenChannel();

}  // namespace vrix
