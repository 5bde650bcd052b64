#include "host/fault_seam.h"

#include <utility>

namespace vrix::host {
namespace {
FaultHook& hook() {
  static FaultHook instance;
  return instance;
}
}  // namespace

const char* callName(Call call) {
  switch (call) {
    case Call::open: return "open";
    case Call::create: return "create";
    case Call::read: return "read";
    case Call::write: return "write";
    case Call::seek: return "seek";
    case Call::truncate: return "truncate";
    case Call::close: return "close";
    case Call::stat: return "stat";
    case Call::listDirectory: return "listDirectory";
    case Call::readDirectory: return "readDirectory";
    case Call::currentDirectory: return "currentDirectory";
    case Call::untranslated: return "untranslated";
    case Call::spawn: return "spawn";
    case Call::wait: return "wait";
    case Call::lock: return "lock";
    case Call::lockWait: return "lockWait";
  }
  return "?";
}

void setFaultHook(FaultHook newHook) { hook() = std::move(newHook); }

Fault injectedFault(Call call) {
  FaultHook& h = hook();
  return h ? h(call) : Fault{};
}

}  // namespace vrix::host
