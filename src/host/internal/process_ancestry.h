// The processes a run descends from, each known by its id and the time it
// started, so that an id the system has since given to another process is
// not taken for the one that had it.
#pragma once

#include <vector>

namespace vrix::host {

struct ProcessStamp {
  long long id = 0;
  unsigned long long start = 0;  // in the host's own units
  [[nodiscard]] bool operator==(const ProcessStamp&) const = default;
};

// This process; its start is 0 where the host cannot tell.
ProcessStamp currentProcess();

// This process's parent, its parent's parent, and so on, nearest first;
// empty where the host cannot tell.
std::vector<ProcessStamp> ancestors();

}  // namespace vrix::host
