#include "launcher/program.h"

#include <new>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/trace.h"
#include "launcher/driver.h"
#include "launcher/help_version.h"
#include "termination/ending.h"
#include "termination/error.h"

namespace vrix {

void runProgram(int argc, char** argv) {
  startUp();
  try {
    const std::string tail = host::commandTail(argc, argv);
    // Answered before anything is read, opened, run or traced, so that the
    // answer is the same on any machine, set up for a run or not.
    if (const std::string_view answer = helpOrVersion(tail); !answer.empty()) {
      host::writeStandardOutput(host::withHostLineEnds(answer));
      host::exitProcess(0);
    }
    host::trace([] { return "vrix " + std::string(kVersion); });
    if (runDriver(tail) == DriverEnd::preCommandFailed) abortEnd();
  } catch (const RaisedError& error) {
    fatalEnd(error);
  } catch (const std::bad_alloc&) {
    // Text values are the only storage that grows during a run.
    fatalEnd(RaisedError{numberOf(Error::outOfStringSpace), currentCallSite(), currentPlace(), {}});
  }
  endProgram();
}

}  // namespace vrix
