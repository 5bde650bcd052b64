#include "support/lock_holder.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace vrix::support {
namespace {

// Asks `done` every 10 ms for up to twenty seconds.
bool within20Seconds(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace

LockHolder::LockHolder(const Sandbox& sandbox, std::string_view then, std::string_view first)
    : box(sandbox) {
  box.putCompanion(std::string(first) + "touch \"" + box.path("started") +
                   "\"\nn=0\nwhile [ ! -e \"" + box.path("go") +
                   "\" ] && [ $n -lt 2000 ]; do sleep 0.01; n=$((n + 1)); done\n" +
                   std::string(then) + "echo kob >> \"" + box.path("log.txt") + "\"\n");
  RunOptions options = box.options({"note.txt"});
  std::string program = vrixBinary();
  std::vector<char*> arguments{program.data(), options.args[0].data(), nullptr};
  std::vector<char*> environment;
  for (std::string& entry : options.env) environment.push_back(entry.data());
  environment.push_back(nullptr);
  run = ::fork();
  if (run == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 ||
        ::chdir(options.cwd.c_str()) != 0) {
      ::_exit(126);
    }
    ::execve(program.c_str(), arguments.data(), environment.data());
    ::_exit(127);
  }
}

LockHolder::~LockHolder() {
  if (run > 0) letGo();
}

bool LockHolder::started() const {
  return within20Seconds([this] { return box.exists("started"); });
}

RunOptions LockHolder::traced(const std::string& trace) const {
  RunOptions options = box.options({"note.txt"});
  options.env.push_back("VRIX_TRACE=" + box.path(trace));
  return options;
}

bool LockHolder::says(const std::string& trace, std::string_view line) const {
  const std::string whole = std::string(line) + "\n";
  return within20Seconds(
      [&] { return box.exists(trace) && box.get(trace).find(whole) != std::string::npos; });
}

RunResult LockHolder::letGo() {
  box.put("go", "");
  RunResult result;
  int status = 0;
  if (run <= 0) return result;
  while (::waitpid(run, &status, 0) < 0 && errno == EINTR) {
  }
  run = -1;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace vrix::support
