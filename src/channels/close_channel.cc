#include "channels/close_channel.h"

#include <memory>

#include "channels/channel_table.h"
#include "channels/host_failure.h"
#include "channels/output.h"
#include "termination/error.h"

namespace vrix {
namespace {

void closeOne(int number, Closing how) {
  Channel* open = findChannel(number);
  if (open == nullptr) return;
  aboutFile(open->canonicalName);
  if (open->mode == Mode::Append && !open->characterDevice) {
    // Either may raise; a channel whose file is back as it was is gone then.
    if (how == Closing::land) {
      landBlock(*open);
    } else {
      abandonBlock(*open);
    }
  }
  const std::unique_ptr<Channel> channel = removeChannel(number);
  const host::Status closed = host::closeHandle(channel->handle);
  if (!closed.ok()) raiseError(writeError(closed.failure, channel->characterDevice));
}

}  // namespace

void closeChannel(int channel, SourcePlace where) {
  enterOperation(where);
  closeOne(channel, Closing::land);
}

void closeAllChannels(Closing how, SourcePlace where) {
  enterOperation(where);
  while (int number = firstOpenChannel()) closeOne(number, how);
}

}  // namespace vrix
