// The fault seam of the host layer: a test makes a chosen host call fail.
//
// Every file and process call of host.h asks the seam first. With no hook
// set, nothing is injected. A hook sees each call (so a clean run can be
// recorded) and may answer with a host error code, which the call then
// reports as if the host had, or with a short count for a write.
#pragma once

#include <cstdint>
#include <functional>

namespace vrix::host {

enum class Call : std::uint8_t {
  open,
  create,
  read,
  write,
  seek,
  close,
  stat,
  listDirectory,
  currentDirectory,
  untranslated,
  spawn,
  wait,
  lock,
};

const char* callName(Call call);

struct Fault {
  int error = 0;              // host error code to fail with; 0 = none
  long long shortCount = -1;  // write only: take this many bytes, then refuse
};

using FaultHook = std::function<Fault(Call)>;

// Sets (or, with an empty hook, clears) the hook.
void setFaultHook(FaultHook hook);

// Asked by every host call before it acts.
Fault injectedFault(Call call);

}  // namespace vrix::host
