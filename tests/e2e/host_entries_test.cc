// A target named as written that reaches an entry other than a regular
// file is refused as the open of a directory is, before any command runs:
// it is never fitted to 8.3 and made beside the entry the caller meant.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace vrix::support {
namespace {

namespace fs = std::filesystem;

// A socket bound at `path`, left there when the descriptor closes.
bool makeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool bound =
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;  // NOLINT
  ::close(fd);
  return bound;
}

TEST(HostEntries, AnEntryThatIsNoFileIsRefusedBeforeAnyCommand) {
  Sandbox box;
  box.setUp();
  box.put("mydirectory/.keep", "");
  box.put("letters/subdir/.keep", "");
  box.put("letters/subdir/" + std::string(120, 'x') + "/.keep", "");
  ASSERT_EQ(::mkfifo(box.path("fifo").c_str(), 0600), 0);  // no writer: an open would hang
  ASSERT_TRUE(makeSocket(box.path("sock")));
  struct Case {
    std::string name;
    const char* kind;
  };
  const Case cases[] = {
      {"mydirectory", "a directory"},  // fitted to 8.3 it would be MYDIRECT.ORY
      {"letters/subdir", "a directory"},
      {box.path("letters"), "a directory"},
      {".", "a directory"},
      {box.path("letters/subdir/") + std::string(120, 'x'), "a directory"},  // past the tail's room
      {"fifo", "a FIFO"},
      {"sock", "a socket"},
      {"/dev/null", "a device"},
  };
  const std::vector<std::string> before = box.entries();
  const TempDir outside;  // the trace, out of the drive
  const std::string trace = outside / "trace.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options = box.options({c.name});
    options.env.push_back("VRIX_TRACE=" + trace);
    const RunResult run = runProgram(options);
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(isReports(run.output, {"Path/File access error"})) << run.output;
    EXPECT_EQ(box.entries(), before);  // nothing made, no command run (they log)
    const std::string traced = readFile(trace);
    fs::remove(trace);
    EXPECT_NE(traced.find(": \"" + c.name + "\" is " + c.kind + ", not a file\n"),
              std::string::npos)
        << traced;
    EXPECT_EQ(traced.find("\nrun "), std::string::npos) << traced;
  }
}

TEST(HostEntries, ADeviceNameKeepsItsMeaningOverAnEntryOfItsName) {
  // A directory spelled as the null device: the name is the device.
  Sandbox box;
  box.setUp();
  box.put("nul/.keep", "");
  const RunResult run = runProgram(box.options({"nul"}));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(box.log(), "pre:NUL\nkob:NUL\n");
}

}  // namespace
}  // namespace vrix::support
