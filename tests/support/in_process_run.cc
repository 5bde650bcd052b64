#include "support/in_process_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "launcher/program.h"

namespace vrix::support {

RunResult runInProcess(const InProcessOptions& options) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    const int in = open(options.stdinPath.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0) _exit(126);
    if (in != 0) close(in);
    if (out[1] != 1) close(out[1]);  // the output goes through 1 alone
    for (const int handle : options.closedHandles) close(handle);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    clearenv();
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> args{"vrix"};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    host::setFaultHook(options.hook);
    ::vrix::runProgram(static_cast<int>(args.size()), argv.data());
  }
  close(out[1]);
  RunResult result;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got > 0) {
      result.output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace vrix::support
