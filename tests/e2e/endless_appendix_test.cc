// A device that never ends a line or a field: the read ends with error 5,
// the limit of a line's raw bytes, counting the bytes it drops there, where
// it would otherwise wait for ever; one that ends its lines meets the bound
// on all it sends. Files keep the rule without them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/sandbox.h"

namespace vrix::support {
namespace {

constexpr std::size_t kMostBytes = 32766;  // a text value less its end byte

RunResult runWithDevices(const Sandbox& box) {
  RunOptions options = box.options({"note.txt"});
  options.env = {"PATH=/usr/bin:/bin", "VRIX_DRIVES=C=" + box.drive.path + ";D=/dev"};
  return runProgram(options);
}

// As the appendix: a device of NUL bytes, whose line never ends, and one
// of random bytes, which ends its lines now and then and would grow the
// target without end, where what one channel takes from a device is
// bounded in all. Nothing of the block reaches the target.
TEST(EndlessInput, AnEndlessDeviceAsTheAppendixEndsTheRunWithError5) {
  const std::vector<std::pair<std::string, std::string>> devices = {{"ZERO", "/dev/zero"},
                                                                    {"URANDOM", "/dev/urandom"}};
  for (const auto& [device, hostPath] : devices) {
    SCOPED_TRACE(device);
    if (access(hostPath.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << hostPath;
    Sandbox box;
    Settings settings;
    settings.appendixFile = "D:\\" + device;
    box.setUp(settings);
    box.put("NOTE.TXT", "Hello\r\n");
    // A run that kept reading would be killed after 20 seconds.
    const RunResult run = runWithDevices(box);
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(isReports(run.output, {"Illegal function call"})) << run.output;
    EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n");
    EXPECT_EQ(box.log(), "pre:./NOTE.TXT\nkob:./NOTE.TXT\n");
  }
}

TEST(EndlessInput, ADeviceOfNulBytesAsTheLocatorEndsTheFieldReadWithError5) {
  if (access("/dev/zero", R_OK) != 0) GTEST_SKIP() << "no /dev/zero";
  Sandbox box;
  box.setUp();
  box.put("NOTE.TXT", "Hello\r\n");
  std::filesystem::remove(box.path("vrix.cfg"));
  std::filesystem::create_symlink("/dev/zero", box.path("vrix.cfg"));
  const RunResult run = runWithDevices(box);
  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(isReports(run.output, {"Illegal function call"})) << run.output;
  EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n");
  EXPECT_EQ(box.log(), "");
}

TEST(EndlessInput, AFileKeepsDroppingNulBytesWithoutLimit) {
  Sandbox box;
  box.setUp();
  box.put("HOME/SIG.TXT",
          std::string(3 * kMostBytes, '\0') + "Sig" + std::string(100, '\0') + "\r\nEnd\r\n");
  box.put("NOTE.TXT", "Hello\r\n");
  const RunResult run = runWithDevices(box);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n \r\nSig\r\nEnd\r\n-- MARK --\r\n");
}

// A pseudo-terminal in raw mode as the appendix: a character device whose
// bytes the test sends.
TEST(EndlessInput, OnADeviceTheDroppedBytesCountUpToTheLimit) {
  int master = -1;
  int slave = -1;
  char name[128] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0 ||
      std::string(name).rfind("/dev/pts/", 0) != 0) {
    GTEST_SKIP() << "no pseudo-terminal";
  }
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);

  Sandbox box;
  Settings settings;
  settings.appendixFile = "D:\\PTS\\" + std::string(name).substr(9);
  box.setUp(settings);
  box.put("NOTE.TXT", "Hello\r\n");
  // A first line that just fits, NUL bytes counted; then one that does not.
  const std::string fits = "a" + std::string(kMostBytes - 2, '\0') + "b\r\n";
  const std::string over = "c" + std::string(kMostBytes, '\0') + "d\r\n";
  const std::string sent = fits + over;

  std::atomic<bool> done = false;
  std::thread typist([&] {
    std::size_t at = 0;
    while (at < sent.size() && !done) {
      pollfd room{master, POLLOUT, 0};
      if (poll(&room, 1, 100) != 1) continue;
      const ssize_t n =
          write(master, sent.data() + at, std::min<std::size_t>(4096, sent.size() - at));
      if (n > 0) at += static_cast<std::size_t>(n);
    }
  });
  const RunResult run = runWithDevices(box);
  done = true;
  typist.join();
  close(master);
  close(slave);

  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(isReports(run.output, {"Illegal function call"})) << run.output;
  EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n");
}

}  // namespace
}  // namespace vrix::support
