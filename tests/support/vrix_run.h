// Runs the built program as a process, the way its users do.
#pragma once

#include <string>
#include <vector>

namespace vrix::support {

struct RunOptions {
  std::vector<std::string> args;  // after the program's name
  // The whole environment of the run; nothing of the test's own leaks in.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  std::string cwd;  // empty: the test's own
  std::string stdinPath = "/dev/null";
  std::string program;  // empty: the built vrix
};

struct RunResult {
  int status = -1;     // exit status, or 128 + signal when killed
  std::string output;  // every byte written to standard output
  std::string errors;  // every byte written to standard error
};

// Runs the program to its end (killing it after 20 seconds, reported as
// status -1) and collects its output.
RunResult runProgram(const RunOptions& options);

// The path of the built program.
std::string vrixBinary();

}  // namespace vrix::support
