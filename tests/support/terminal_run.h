// Runs a program on a pseudo-terminal of its own and answers it as a user
// does: each reply is typed once the screen has shown every text of its
// prompt, in order.
#pragma once

#include <string>
#include <vector>

namespace vrix::support {

struct Prompt {
  std::vector<std::string> shown;
  std::string reply;
};

// Runs `argv` with `env` in `cwd` on a new 80x24 terminal and answers
// `prompts` in turn; returns the exit status, or -1 when the program shows
// nothing for 20 seconds (it is then killed) or ends by a signal.
int runOnTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& cwd, const std::vector<Prompt>& prompts);

}  // namespace vrix::support
