// Where the target lock keeps a user's lock files: vrix-UID under
// /dev/shm where the host has it, else under /tmp.
#pragma once

#include <filesystem>
#include <string>

namespace vrix::support {

inline std::string lockPlaceOf(unsigned uid) {
  const bool memory = std::filesystem::is_directory("/dev/shm");
  return std::string(memory ? "/dev/shm" : "/tmp") + "/vrix-" + std::to_string(uid);
}

}  // namespace vrix::support
