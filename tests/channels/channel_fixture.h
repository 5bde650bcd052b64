// The channel tests' drive, with what the opening, closing and input tests
// add to it: moving the working directory, listing the drive, counting the
// process's open descriptors to show that nothing was left open, and making
// chosen host calls fail.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "channels/channel_drive.h"
#include "host/fault_seam.h"
#include "host/host.h"

namespace vrix::support {

class ChannelFixture : public ChannelDrive {
 protected:
  // Makes `where` the working directory, and so the current drive's
  // directory, as at the start of a run.
  static void moveTo(const std::string& where) {
    ASSERT_EQ(::chdir(where.c_str()), 0) << where;
    (void)host::loadDrives();
  }

  // The names in a directory of the drive, sorted.
  [[nodiscard]] std::vector<std::string> entries(const std::string& below = "") const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / below)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// How many descriptors the process has open.
inline int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Makes the calls of kind `target` fail in turn with `errors`, the first
// call with errors[0] and so on; 0 lets a call through, and so do all
// calls after the list.
inline void failCalls(host::Call target, std::vector<int> errors) {
  auto seen = std::make_shared<std::size_t>(0);
  host::setFaultHook([=](host::Call call) {
    if (call != target || *seen >= errors.size()) return host::Fault{};
    return host::Fault{errors[(*seen)++], -1};
  });
}

// Makes the `nth` (1-based) call of kind `target` fail with `error`.
inline void failNth(host::Call target, int nth, int error) {
  std::vector<int> errors(static_cast<std::size_t>(nth), 0);
  errors.back() = error;
  failCalls(target, std::move(errors));
}

}  // namespace vrix::support
