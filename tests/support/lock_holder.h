// A first run on a sandbox's note.txt that holds the target lock until the
// test lets it go, so that other runs meet the lock held: its companion
// does what it was given first, says it has started, waits for the test's
// word (twenty seconds at most, so that a fault ends the test instead of
// hanging it), does what it was given then, and logs "kob".
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "support/sandbox.h"

namespace vrix::support {

// What the sandbox's run appends to note.txt.
inline const std::string kBlock = " \r\nRegards,\r\nSomeone\r\n-- MARK --\r\n";

// The trace line of a run that finds the lock held.
inline constexpr std::string_view kWaiting = "lock: another run holds the target: waiting for it";

struct LockHolder {
  explicit LockHolder(const Sandbox& sandbox, std::string_view then = "",
                      std::string_view first = "");
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Whether the companion has started (within twenty seconds): the lock
  // is held from then on.
  [[nodiscard]] bool started() const;
  // Options for another run on note.txt, tracing to `trace` in the drive.
  [[nodiscard]] RunOptions traced(const std::string& trace) const;
  // Whether `trace` comes to hold `line` as a whole line within twenty
  // seconds.
  [[nodiscard]] bool says(const std::string& trace, std::string_view line) const;
  // Lets the companion go on and gives the first run's exit status (its
  // output goes to /dev/null).
  RunResult letGo();

 private:
  const Sandbox& box;
  // A process of its own, not a thread: a run that a test forks from
  // itself meanwhile finds no other thread's objects in its memory.
  pid_t run = -1;
};

}  // namespace vrix::support
