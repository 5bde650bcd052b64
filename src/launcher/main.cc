// VRIX: runs the pre-command on a target file and, when its marker line is
// missing, the companion program, then appends the appendix and the marker.
#include <new>

#include "host/host.h"
#include "launcher/driver.h"
#include "termination/ending.h"
#include "termination/error.h"

int main(int argc, char** argv) {
  vrix::startUp();
  try {
    vrix::runDriver(vrix::host::commandTail(argc, argv));
  } catch (const vrix::RaisedError& error) {
    vrix::fatalEnd(error);
  } catch (const std::bad_alloc&) {
    // Text values are the only storage that grows during a run.
    vrix::fatalEnd(vrix::RaisedError{14, vrix::currentCallSite()});
  }
  vrix::endProgram();
}
