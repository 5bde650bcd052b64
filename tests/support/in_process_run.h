// Runs the whole program inside a forked copy of the test, so that the
// host layer's fault seam can act on every call of a real run.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/fault_seam.h"
#include "support/vrix_run.h"

namespace vrix::support {

struct InProcessOptions {
  std::vector<std::string> args;  // after the program's name
  // The whole environment of the run.
  std::vector<std::pair<std::string, std::string>> env = {{"PATH", "/usr/bin:/bin"}};
  std::string cwd;       // empty: the test's own
  host::FaultHook hook;  // set in the child before the program starts
  std::string stdinPath = "/dev/null";
  // Standard handles (0, 1, 2) closed before the program starts, as a
  // careless parent may leave them; with 1 among them the output is empty.
  std::vector<int> closedHandles;
};

// Forks, runs the program in the child with the options, and collects its
// standard output and exit status as runProgram does for the binary.
RunResult runInProcess(const InProcessOptions& options);

}  // namespace vrix::support
