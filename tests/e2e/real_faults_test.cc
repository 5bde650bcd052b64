// Real faults of the machine, met by the real binary: a reader that has
// gone, an interpreter that is not there, a device that is always full, a
// process without a free descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace vrix::support {
namespace {

bool runnable(const char* tool) { return access(tool, X_OK) == 0; }

TEST(RealFaults, ReportToAClosedPipeIsWrittenAsFarAsItGoes) {
  Sandbox box;  // no locator: the run fails at once
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  close(pipeEnds[0]);  // the reader is gone before the program writes
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(pipeEnds[1], 1);
    if (chdir(box.drive.path.c_str()) != 0) _exit(126);
    const std::string drives = "VRIX_DRIVES=C=" + box.drive.path;
    char* envp[] = {const_cast<char*>(drives.c_str()), nullptr};
    std::string binary = vrixBinary();
    char* argv[] = {binary.data(), const_cast<char*>("note.txt"), nullptr};
    execve(argv[0], argv, envp);
    _exit(127);
  }
  close(pipeEnds[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

TEST(RealFaults, InterpreterHiddenByAMount) {
  if (getuid() != 0 || !runnable("/usr/bin/unshare")) GTEST_SKIP() << "needs root and unshare";
  Sandbox box;
  box.setUp();
  box.put("NOTE.TXT", "Hello\r\n");
  box.put("EMPTY", "");
  RunOptions options = box.options({});
  options.program = "/usr/bin/unshare";
  // Inside a mount namespace of its own, the interpreter's file is covered
  // by an empty file that cannot be run.
  options.args = {
      "-m",        "/bin/bash",
      "-c",        "mount --bind \"$1\" /bin/sh 2>/dev/null || exit 99; exec \"$2\" note.txt",
      "-",         box.path("EMPTY"),
      vrixBinary()};
  const RunResult run = runProgram(options);
  if (run.status == 99) GTEST_SKIP() << "mounting is not allowed here";
  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(isReports(run.output, {"Illegal function call"})) << run.output;
  EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n");
  EXPECT_EQ(box.log(), "");
}

TEST(RealFaults, TargetOnAnAlwaysFullDevice) {
  if (!runnable("/bin/sh") || access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Sandbox box;
  box.setUp();
  RunOptions options = box.options({"d:\\full"});
  options.env = {"PATH=/usr/bin:/bin", "VRIX_DRIVES=C=" + box.drive.path + ";D=/dev"};
  const RunResult run = runProgram(options);
  // The device takes nothing of the blank line: a device error, with the
  // pre-command and the companion run on the name as typed.
  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(isReports(run.output, {"Device I/O error"})) << run.output;
  EXPECT_EQ(box.log(), "pre:D:\\FULL\nkob:D:\\FULL\n");
}

TEST(RealFaults, TargetThatIsARunningProgram) {
  // The host refuses to write a program while it runs: the scan still reads
  // it (the open falls back to read-only access), and only the appending
  // pass is refused, as a sharing violation.
  Sandbox box;
  box.setUp();
  std::filesystem::copy_file("/bin/sleep", box.path("SLP"));
  std::filesystem::permissions(box.path("SLP"), std::filesystem::perms::owner_all);
  const pid_t sleeper = fork();
  ASSERT_GE(sleeper, 0);
  if (sleeper == 0) {
    const std::string program = box.path("SLP");
    execl(program.c_str(), program.c_str(), "20", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The program is running once its file is busy for writing.
  for (int tries = 0; tries < 2000; ++tries) {
    const int fd = open(box.path("SLP").c_str(), O_WRONLY);
    if (fd < 0 && errno == ETXTBSY) break;
    if (fd >= 0) close(fd);
    usleep(1000);
  }
  const std::string before = box.get("SLP");
  RunOptions options = box.options({"slp"});
  options.env.push_back("VRIX_TRACE=" + box.path("trace.txt"));
  const RunResult run = runProgram(options);
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(isReports(run.output, {"Permission denied"})) << run.output;
  EXPECT_EQ(box.log(), "pre:./SLP\nkob:./SLP\n");
  EXPECT_EQ(box.get("SLP"), before);
  // The trace says that the scan took reading only, and why.
  const std::string trace = box.get("trace.txt");
  EXPECT_NE(trace.find("\"C:\\\\SLP\" at \"" + box.path("SLP") +
                       "\": opened for reading only: another program holds the file ("),
            std::string::npos)
      << trace;
}

TEST(RealFaults, NoFreeDescriptor) {
  if (!runnable("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  Sandbox box;
  // A pre-command that needs no descriptor: the logging one fails under
  // the limit, which would end the run before the pass.
  Settings settings;
  settings.preCommand = ":";
  box.setUp(settings);
  box.put("NOTE.TXT", "Hello\r\n");
  RunOptions options = box.options({});
  options.program = "/usr/bin/prlimit";
  // Beside standard input, output and error there is room for one file:
  // enough for the settings and the scan, one short when the appending pass
  // opens the appendix with the target open.
  options.args = {"--nofile=4:4", vrixBinary(), "note.txt"};
  const RunResult run = runProgram(options);
  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(isReports(run.output, {"Too many files"})) << run.output;
  EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n");
}

}  // namespace
}  // namespace vrix::support
