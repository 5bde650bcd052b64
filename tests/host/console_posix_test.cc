#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "host/forked_child.h"
#include "host/host.h"
#include "support/temp_dir.h"

namespace vrix::host {
namespace {

using support::readFile;
using support::reportFromChild;
using support::TempDir;

struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) master = slave = -1;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
};

void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0 && errno != EINTR) return;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

TEST(Console, OnlyATerminalIsTheConsole) {
  Pty pty;
  if (pty.master < 0) GTEST_SKIP() << "no pseudo-terminal";
  TempDir dir;
  std::string report = reportFromChild([&] {
    int file = ::open((dir / "out").c_str(), O_CREAT | O_WRONLY, 0600);
    ::dup2(pty.slave, 0);
    ::dup2(file, 1);
    std::string seen = std::to_string(isConsole(0)) + std::to_string(isConsole(1));
    ::dup2(file, 0);
    ::dup2(pty.slave, 1);
    return seen + std::to_string(isConsole(0)) + std::to_string(isConsole(1));
  });
  EXPECT_EQ(report, "1001");
}

TEST(Console, StandardOutputTakesEveryByteAndAClosedPipeEndsItQuietly) {
  TempDir dir;
  const std::string bytes("\r\nNUL \0, EOF \x1a, high \xff\r\n", 24);
  std::string report = reportFromChild([&] {
    int file = ::open((dir / "out").c_str(), O_CREAT | O_WRONLY, 0600);
    ::dup2(file, 1);
    writeStandardOutput(bytes);

    int closed[2];
    if (::pipe(closed) != 0) return std::string("no pipe");
    ::close(closed[0]);
    ::dup2(closed[1], 1);
    ignoreKeyboardSignals();
    writeStandardOutput("into nothing");
    return std::string("returned");
  });
  EXPECT_EQ(report, "returned");
  EXPECT_EQ(readFile(dir / "out"), bytes);
}

// Whether the child waits in a read of its standard input, in single-key
// mode: then it has discarded what was typed before and waits for the key.
bool waitsForAKey(pid_t child, int slave) {
  termios now{};
  if (::tcgetattr(slave, &now) != 0 || (now.c_lflag & ICANON) != 0) return false;
  std::ifstream syscall("/proc/" + std::to_string(child) + "/syscall");
  std::string number;
  std::string firstArgument;
  if (!(syscall >> number >> firstArgument)) return true;  // the host does not tell: assume so
  return number == std::to_string(SYS_read) && firstArgument == "0x0";
}

bool readable(int fd, int milliseconds) {
  pollfd waiting{fd, POLLIN, 0};
  return ::poll(&waiting, 1, milliseconds) == 1;
}

// The key prompt's wait on a real pseudo-terminal: the child runs it with
// the terminal as its standard handles, the test types at the other end.
TEST(Console, AKeyEndsTheWaitAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::string key;
  };
  const Case cases[] = {
      {"cursor key", "\x1b[A"},
      {"Ctrl-C", "\x03"},
      {"letter", "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    if (pty.master < 0) GTEST_SKIP() << "no pseudo-terminal";
    // Typed before the prompt, so to be discarded: a whole line and a part.
    writeAll(pty.master, "early\nyes");

    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(progress[0]);
      // The terminal becomes the child's own, as at a real prompt, so that
      // a Ctrl-C taken as a signal would end it.
      ::setsid();
      ::ioctl(pty.slave, TIOCSCTTY, 0);
      ::dup2(pty.slave, 0);
      ::dup2(pty.slave, 1);
      waitForKey();
      if (::write(progress[1], "w", 1) != 1) ::_exit(1);
      // The line typed next must be all there is: no byte of the key, nothing
      // typed before the prompt.
      char line[64];
      ssize_t n = ::read(0, line, sizeof line);
      termios after{};
      ::tcgetattr(0, &after);
      std::string report = n > 0 ? std::string(line, static_cast<std::size_t>(n)) : "<none>";
      if ((after.c_lflag & (ICANON | ECHO | ISIG)) != (ICANON | ECHO | ISIG)) report += " raw";
      if (::write(progress[1], report.data(), report.size()) < 0) ::_exit(1);
      ::_exit(0);
    }
    ::close(progress[1]);

    // Waits are bounded only so that a broken wait fails instead of hanging.
    bool waiting = false;
    for (int tries = 0; tries < 5000 && !waiting && !readable(progress[0], 0); ++tries) {
      waiting = waitsForAKey(child, pty.slave);
      if (!waiting) ::usleep(2000);
    }
    EXPECT_TRUE(waiting) << "the wait ended, or never began, before a key was typed";
    writeAll(pty.master, c.key);
    char mark = 0;
    bool returned = readable(progress[0], 10000) && ::read(progress[0], &mark, 1) == 1;
    EXPECT_TRUE(returned) << "the key did not end the wait";
    writeAll(pty.master, "Z\n");

    std::string report;
    char buffer[128];
    while (returned && readable(progress[0], 10000)) {
      ssize_t n = ::read(progress[0], buffer, sizeof buffer);
      if (n <= 0) break;
      report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(progress[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(report, "Z\n");
  }
}

}  // namespace
}  // namespace vrix::host
