#include "launcher/program.h"

#include <new>

#include "host/host.h"
#include "launcher/driver.h"
#include "termination/ending.h"
#include "termination/error.h"

namespace vrix {

void runProgram(int argc, char** argv) {
  startUp();
  try {
    runDriver(host::commandTail(argc, argv));
  } catch (const RaisedError& error) {
    fatalEnd(error);
  } catch (const std::bad_alloc&) {
    // Text values are the only storage that grows during a run.
    fatalEnd(RaisedError{14, currentCallSite(), currentPlace()});
  }
  endProgram();
}

}  // namespace vrix
