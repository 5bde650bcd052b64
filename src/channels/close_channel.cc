#include "channels/close_channel.h"

#include <memory>

#include "channels/channel_table.h"
#include "channels/host_failure.h"
#include "channels/output.h"
#include "termination/error.h"

namespace vrix {
namespace {

void closeOne(int number) {
  std::unique_ptr<Channel> channel = removeChannel(number);
  if (!channel) return;
  aboutFile(channel->canonicalName);
  int error = channel->characterDevice ? 0 : flushBeforeClose(*channel);
  const host::Status closed = host::closeHandle(channel->handle);
  if (error == 0 && !closed.ok()) error = writeError(closed.failure, channel->characterDevice);
  if (error != 0) raiseError(error);
}

}  // namespace

void closeChannel(int channel, SourcePlace where) {
  enterOperation(where);
  closeOne(channel);
}

void closeAllChannels(SourcePlace where) {
  enterOperation(where);
  while (int number = firstOpenChannel()) closeOne(number);
}

}  // namespace vrix
