// Appends cut short by a signal: the target holds the whole block or is
// exactly as it was before the pass, and a run after it adds one block.
//
// The appendix is a FIFO that the test feeds, so that the run waits in the
// middle of its appendix for as long as the test likes; a signal that ends
// the program then comes while nothing of the block is in the file, or,
// past the first megabyte, while its first pieces are. A signal during the
// block's writes is sent by the fault seam from within the write.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/fault_seam.h"
#include "support/sandbox.h"

namespace vrix::support {
namespace {

using namespace std::chrono_literals;

const std::string kTarget = "Dear all,\r\nsee below.\r\n\x1A";
const std::string kTargetData = "Dear all,\r\nsee below.\r\n";

// `count` appendix lines of 64 bytes with their line ends.
std::string appendixLines(std::size_t count) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(62, 'x');
    lines += line + "\r\n";
  }
  return lines;
}

std::string blockOf(const std::string& appendix) { return " \r\n" + appendix + "-- MARK --\r\n"; }

// The process other than this one that holds `path` open.
pid_t holderOf(const std::string& path) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return -1;
  pid_t found = -1;
  while (const dirent* entry = ::readdir(processes)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0 || pid == ::getpid()) continue;
    const std::string fds = "/proc/" + std::string(entry->d_name) + "/fd";
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
      std::error_code unreadable;
      if (std::filesystem::read_symlink(fd.path(), unreadable).string() == path) found = pid;
    }
    if (found > 0) break;
  }
  ::closedir(processes);
  return found;
}

// The test's end of the FIFO, once the run has opened the other.
struct Feed {
  int fd = -1;
  bool open(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::fcntl(fd, F_SETFL, 0);  // writes wait for room from here on
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Writes `bytes` and waits until the run has taken them all.
  bool send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int waiting = 1;
    while (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return waiting == 0;
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::size_t sizeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

// Waits until the file at `path` has grown beyond `size`.
bool growsBeyond(const std::string& path, std::size_t size) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (sizeOf(path) <= size) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct SignalCase {
  const char* what;
  int signal;
  std::size_t linesBefore;  // lines the run has taken when the signal comes
  bool pieceOut;            // a piece of the block is in the file by then
};

TEST(CutShortAppend, ASignalWhileTheAppendixIsReadLeavesTheTargetAsItWas) {
  const std::size_t piece = (std::size_t{1} << 20) / 64 + 100;  // lines past the first piece
  const std::vector<SignalCase> cases = {
      {"SIGTERM before the first line", SIGTERM, 0, false},
      {"SIGTERM after some lines", SIGTERM, 20, false},
      {"SIGHUP after some lines", SIGHUP, 20, false},
      {"SIGTERM after the first piece", SIGTERM, piece, true},
      {"SIGHUP after the first piece", SIGHUP, piece, true},
      {"SIGUSR1 after the first piece", SIGUSR1, piece, true},
      // The keyboard interrupt is ignored for the whole run: it completes.
      {"SIGINT after some lines", SIGINT, 20, false},
      {"SIGINT after the first piece", SIGINT, piece, true},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.setUp();
    box.put("NOTE.TXT", kTarget);
    const std::string fifo = box.path("HOME/SIG.TXT");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    RunResult result;
    std::thread run([&] { result = runProgram(box.options({"note.txt"})); });
    Feed feed;
    ASSERT_TRUE(feed.open(fifo));
    const std::string before = appendixLines(c.linesBefore);
    EXPECT_TRUE(feed.send(before));
    if (c.pieceOut) {
      // The first piece went in over the end-of-file mark.
      EXPECT_TRUE(growsBeyond(box.path("NOTE.TXT"), kTarget.size()));
    } else {
      EXPECT_EQ(box.get("NOTE.TXT"), kTarget);
    }
    const pid_t pid = holderOf(fifo);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, c.signal), 0);
    const std::string rest = appendixLines(3);
    if (c.signal == SIGINT) {
      EXPECT_TRUE(feed.send(rest));
    }
    feed.close();
    run.join();

    if (c.signal == SIGINT) {
      EXPECT_EQ(result.status, 0) << result.output;
      EXPECT_TRUE(box.get("NOTE.TXT") == kTargetData + blockOf(before + rest));
      continue;
    }
    EXPECT_EQ(result.status, 128 + c.signal) << result.output;
    EXPECT_TRUE(box.get("NOTE.TXT") == kTarget) << box.get("NOTE.TXT").size() << " bytes";
    // The next run, with the appendix a file again, adds one whole block.
    std::filesystem::remove(fifo);
    box.put("HOME/SIG.TXT", rest);
    const RunResult again = runProgram(box.options({"note.txt"}));
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(box.get("NOTE.TXT"), kTargetData + blockOf(rest));
  }
}

// The signal comes during a write of the block itself: the last write,
// whose signals wait until the block is in and then find it taken back, or
// a piece, whose take-back waits for the handler.
TEST(CutShortAppend, ASignalDuringTheBlocksWriteLeavesTheTargetAsItWas) {
  struct WriteCase {
    const char* what;
    std::size_t lines;
    int signalAtWrite;  // which write of the run sends the signal, from 1
  };
  // Two pieces of about a megabyte each, then the rest with the last write.
  const std::size_t twoPieces = 5 * (std::size_t{1} << 20) / 2 / 64;
  const std::vector<WriteCase> cases = {
      {"the one write of a small block", 2, 1},
      {"the first piece of a large block", twoPieces, 1},
      {"the second piece, after the first went in", twoPieces, 2},
      {"the last write, after the pieces", twoPieces, 3},
  };
  for (const WriteCase& c : cases) {
    for (const int signal : {SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(signal));
      Sandbox box;
      box.setUp();
      box.put("NOTE.TXT", kTarget);
      box.put("HOME/SIG.TXT", appendixLines(c.lines));
      InProcessOptions options = box.inProcess({"note.txt"});
      int writes = 0;
      options.hook = [&writes, at = c.signalAtWrite, signal](host::Call call) {
        if (call == host::Call::write && ++writes == at) ::raise(signal);
        return host::Fault{};
      };
      const RunResult result = runInProcess(options);
      EXPECT_EQ(result.status, 128 + signal) << result.output;
      // Compared whole, but not printed: the block may be megabytes.
      EXPECT_TRUE(box.get("NOTE.TXT") == kTarget) << box.get("NOTE.TXT").size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace vrix::support
