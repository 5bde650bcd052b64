// The whole program: start-up, the driver, and the ending its path takes.
#pragma once

namespace vrix {

// Runs the program on the arguments the host handed over and ends the
// process: status 0 on the normal end, 255 after a fatal error.
[[noreturn]] void runProgram(int argc, char** argv);

}  // namespace vrix
