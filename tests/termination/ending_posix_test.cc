// The location reports name across whole runs, and the normal end turning
// into the fatal end when a close fails.
#include "termination/ending.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>

#include "channels/open_channel.h"
#include "channels/output.h"
#include "host/fault_seam.h"
#include "host/host.h"
#include "support/sandbox.h"
#include "termination/error.h"
#include "termination/report.h"

namespace vrix {
namespace {

// The location printed by a report: "SSSS:OOOO".
std::string locationOf(const std::string& report) {
  std::smatch found;
  static const std::regex kLocation("at address ([0-9A-F]{4}:[0-9A-F]{4})\r\n$");
  return std::regex_search(report, found, kLocation) ? found[1].str() : "<none>";
}

TEST(ReportLocation, SameFailureSameLocationOtherCallOtherLocation) {
  using support::RunResult;
  using support::Sandbox;
  Sandbox box;
  box.setUp();
  std::filesystem::remove(box.path("vrix.cfg"));
  const RunResult once = support::runProgram(box.options({"note.txt"}));
  const RunResult twice = support::runProgram(box.options({"note.txt"}));
  // The no-argument path fails at the very same open.
  const RunResult bare = support::runProgram(box.options({}));
  box.setUp();
  std::filesystem::remove(box.path("HOME/config.kob"));
  // The same error from the open of the settings: another call site.
  const RunResult settings = support::runProgram(box.options({"note.txt"}));

  for (const RunResult* run : {&once, &twice, &bare, &settings}) {
    EXPECT_EQ(run->status, 255);
    EXPECT_TRUE(support::isReports(run->output, {"File not found"})) << run->output;
  }
  EXPECT_EQ(once.output, twice.output);
  EXPECT_EQ(once.output, bare.output);
  EXPECT_NE(locationOf(once.output), locationOf(settings.output));
}

struct Ended {
  int status = -1;
  std::string output;
};

// Runs `body`, which ends the process, in a forked child whose standard
// output the parent collects.
Ended endInChild(const std::function<void()>& body) {
  int out[2];
  if (::pipe(out) != 0) return {};
  std::fflush(nullptr);  // nothing of the test's own output may reach the pipe
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::close(out[0]);
    ::dup2(out[1], 1);
    try {
      body();
    } catch (...) {
    }
    ::_exit(126);  // the body was to end the process itself
  }
  ::close(out[1]);
  Ended ended;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      ended.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ended;
}

// A channel with output still waiting when the run ends.
void openWithWaitingLine(const support::TempDir& drive) {
  ::setenv("VRIX_DRIVES", ("C=" + drive.path).c_str(), 1);
  if (::chdir(drive.path.c_str()) != 0 || !host::loadDrives().ok()) std::_Exit(125);
  openChannel("OUT.TXT", 3, kDefaultRecordLength, 8);
  writeLine(3, "waiting");
}

TEST(Endings, NormalEndWritesWaitingOutputAndNothingElse) {
  support::TempDir drive;
  const Ended ended = endInChild([&] {
    openWithWaitingLine(drive);
    endProgram();
  });
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.output, "");
  EXPECT_EQ(support::readFile(drive / "OUT.TXT"), "waiting\r\n");
}

TEST(Endings, AbortEndWritesNothingAndTakesTheBlockBack) {
  support::TempDir drive;
  const Ended ended = endInChild([&] {
    openWithWaitingLine(drive);
    abortEnd();
  });
  EXPECT_EQ(ended.status, 255);
  EXPECT_EQ(ended.output, "");
  EXPECT_EQ(support::readFile(drive / "OUT.TXT"), "");
}

TEST(Endings, CloseFailingAtTheNormalEndMakesItFatal) {
  support::TempDir drive;
  const Ended ended = endInChild([&] {
    openWithWaitingLine(drive);
    host::setFaultHook([](host::Call call) {
      return call == host::Call::write ? host::Fault{ENOSPC} : host::Fault{};
    });
    endProgram();
  });
  EXPECT_EQ(ended.status, 255);
  EXPECT_TRUE(support::isReports(ended.output, {"Disk full"})) << ended.output;
  EXPECT_EQ(support::readFile(drive / "OUT.TXT"), "");
}

}  // namespace
}  // namespace vrix
