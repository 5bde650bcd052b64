// git as a caller in the tests: a fixed identity, no system-wide settings,
// and the built vrix as the editor of every message git asks for.
#pragma once

#include <string>
#include <vector>

#include "support/vrix_run.h"

namespace vrix::support {

// Runs git with `args` in `cwd`, in exactly the environment `env`.
inline RunResult runGitWithVrix(const std::string& cwd, const std::vector<std::string>& env,
                                const std::vector<std::string>& args) {
  RunOptions options;
  options.program = "/usr/bin/git";
  options.args = {"-c", "user.name=A. Example",       "-c", "user.email=a@example.com",
                  "-c", "core.editor=" + vrixBinary()};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env = env;
  options.cwd = cwd;
  return runProgram(options);
}

}  // namespace vrix::support
