// The fault seam of the host layer: a test makes a chosen host call fail.
//
// Every file and process call of host.h asks the seam at each attempt it
// makes: the first, and each retry after an interruption (and, for a
// write, each attempt after the host took part of it). With no hook set,
// nothing is injected. A hook sees each question (so a clean run can be
// recorded) and may answer with a host error code, which that attempt then
// meets as if the host had answered it, or with a count for a write.
//
// On POSIX an answer of EINTR is an interrupted system call: the call's own
// retry loop meets it, asks the seam again and goes on as after a real
// signal, so a hook that answers EINTR for ever keeps the call retrying for
// ever, as such a host would. A close that meets it is done, as on Linux.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>

namespace vrix::host {

enum class Call : std::uint8_t {
  open,
  create,
  read,
  write,
  seek,
  truncate,
  close,
  stat,
  listDirectory,
  readDirectory,  // one entry of a listing, or its end
  currentDirectory,
  untranslated,
  spawn,
  wait,
  lock,      // each host call of the target lock's steps
  lockWait,  // each pause of a wait for the target lock: it stands for the clock
};

const char* callName(Call call);

struct Fault {
  int error = 0;  // host error code the attempt fails with; 0 = none
  // Write only: the host takes this many bytes (they really reach the file)
  // and refuses the rest, as a disk that fills up does: the write comes
  // back short.
  long long shortCount = -1;
  // Write only: this attempt takes this many bytes (at least one) and the
  // write goes on with another attempt, as when the host returns early;
  // the seam answers that attempt too.
  long long partCount = -1;
};

using FaultHook = std::function<Fault(Call)>;

// Sets (or, with an empty hook, clears) the hook.
void setFaultHook(FaultHook hook);

// Asked by every host call at each attempt, before it acts.
Fault injectedFault(Call call);

// For the system calls that report through errno: whether the seam fails
// this attempt of `call`. When it does, errno holds the injected code, as
// after the system call failing, and the attempt must not reach the host.
inline bool injectedFailure(Call call) {
  const int code = injectedFault(call).error;
  if (code != 0) errno = code;
  return code != 0;
}

}  // namespace vrix::host
