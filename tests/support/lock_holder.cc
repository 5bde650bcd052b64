#include "support/lock_holder.h"

#include <chrono>
#include <functional>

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
  run = std::thread([this] { result = runProgram(box.options({"note.txt"})); });
}

LockHolder::~LockHolder() {
  if (run.joinable()) letGo();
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
  if (run.joinable()) run.join();
  return result;
}

}  // namespace vrix::support
