// A temporary drive C, current while a channel test runs, so that channels
// open real files by their short names. Whatever a test leaves open is
// closed afterwards, even when the test failed half way, and the fault hook
// is cleared.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "channels/close_channel.h"
#include "channels/open_channel.h"
#include "host/fault_seam.h"
#include "host/host.h"
#include "support/temp_dir.h"
#include "termination/error.h"

namespace vrix::support {

inline constexpr int kInput = kInputMode;
inline constexpr int kAppend = kAppendMode;
inline constexpr int kBinary = kBinaryMode;

class ChannelDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* drives = ::getenv("VRIX_DRIVES")) savedDrives_ = drives;
    savedCwd_ = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    useDrives("C=" + dir.path);
  }

  void TearDown() override {
    host::setFaultHook({});
    closeEverything();
    if (::chdir(savedCwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << savedCwd_;
    if (savedDrives_) {
      ::setenv("VRIX_DRIVES", savedDrives_->c_str(), 1);
    } else {
      ::unsetenv("VRIX_DRIVES");
    }
    (void)host::loadDrives();
  }

  // Replaces the drive map for the rest of the test.
  static void useDrives(const std::string& map) {
    ::setenv("VRIX_DRIVES", map.c_str(), 1);
    ASSERT_TRUE(host::loadDrives().ok()) << map;
  }

  // A failing close raises after removing its channel, so a few rounds
  // always empty the table.
  static void closeEverything() {
    for (int round = 0; round < 256; ++round) {
      try {
        closeAllChannels();
        return;
      } catch (const RaisedError&) {
      }
    }
  }

  [[nodiscard]] std::string path(const std::string& name) const { return dir / name; }
  [[nodiscard]] std::string contents(const std::string& name) const { return readFile(path(name)); }
  [[nodiscard]] bool exists(const std::string& name) const {
    return std::filesystem::exists(path(name));
  }

  TempDir dir;

 private:
  std::optional<std::string> savedDrives_;
  std::string savedCwd_;
};

// The number of the error `body` raises, or 0 when it returns.
template <typename Body>
int errorOf(Body&& body) {
  try {
    body();
  } catch (const RaisedError& error) {
    return error.number;
  }
  return 0;
}

inline std::int64_t lengthOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

// Counts the host writes through the fault seam and, as long as every write
// lands at the end of the watched file, how many bytes each one carried:
// the file's length is noted just before each write, and the next note (or
// the length now) closes it.
struct WriteWatch {
  std::string path;
  std::vector<std::int64_t> lengthsBefore;

  void start() {
    lengthsBefore.clear();
    host::setFaultHook([this](host::Call call) {
      if (call == host::Call::write) lengthsBefore.push_back(lengthOf(path));
      return host::Fault{};
    });
  }

  // The sizes of the writes since the last call, oldest first.
  std::vector<std::int64_t> take() {
    std::vector<std::int64_t> sizes;
    for (std::size_t i = 0; i < lengthsBefore.size(); ++i) {
      const std::int64_t end = i + 1 < lengthsBefore.size() ? lengthsBefore[i + 1] : lengthOf(path);
      sizes.push_back(end - lengthsBefore[i]);
    }
    lengthsBefore.clear();
    return sizes;
  }
};

}  // namespace vrix::support
