// Running a command through the interpreter as every host does it: a start
// that fails says why, a failure the seam injects is reported, and a wait
// that fails still lets the command run to its end. The interpreter is one
// of the tests' own that only leaves a log behind: a script here, the
// tests' companion program on Windows. What POSIX alone does is in
// process_posix_test.cc.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include <cerrno>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/fault_seam.h"
#include "host/host.h"
#include "support/temp_dir.h"

namespace vrix::host {
namespace {

using support::exists;
using support::TempDir;
using support::writeFile;

// The host's codes for the failures of a start and of a wait.
#ifdef _WIN32
constexpr int kNoProcessSlot = ERROR_NOT_ENOUGH_MEMORY;
constexpr int kNoMemory = ERROR_OUTOFMEMORY;
constexpr int kNoSuchProgram = ERROR_FILE_NOT_FOUND;
constexpr int kNoHandle = ERROR_TOO_MANY_OPEN_FILES;
constexpr int kNoSuchChild = ERROR_INVALID_HANDLE;
#else
constexpr int kNoProcessSlot = EAGAIN;
constexpr int kNoMemory = ENOMEM;
constexpr int kNoSuchProgram = ENOENT;
constexpr int kNoHandle = EMFILE;
constexpr int kNoSuchChild = ECHILD;
#endif

class Interpreter : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    SetEnvironmentVariableA("VRIX_COMPANION_LOG", log().c_str());
#endif
  }
  void TearDown() override {
    setFaultHook({});
#ifdef _WIN32
    SetEnvironmentVariableA("VRIX_COMPANION_LOG", nullptr);
#endif
  }

  [[nodiscard]] std::string log() const { return dir / "log"; }

  // An interpreter that leaves a log behind when it runs, whatever its
  // command.
  [[nodiscard]] std::string logging() const {
#ifdef _WIN32
    return VRIX_COMPANION;
#else
    const std::string script = dir / "logger";
    writeFile(script, "#!/bin/sh\necho \"$0\" > " + log() + "\n");
    ::chmod(script.c_str(), 0755);
    return script;
#endif
  }

  TempDir dir;
};

TEST_F(Interpreter, AnInterpreterThatCannotStartIsNotAMemoryShortage) {
  writeFile(dir / "garbage.exe", "\x01\x02 this is no program\n");
#ifndef _WIN32
  ::chmod((dir / "garbage.exe").c_str(), 0755);
#endif
  const std::string interpreters[] = {dir / "missing.exe", dir / "garbage.exe", dir.path, ""};
  for (const std::string& interpreter : interpreters) {
    SCOPED_TRACE(interpreter);
    Status status = runInterpreter(interpreter, "x");
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.failure, Failure::noMemory);
  }
  ASSERT_TRUE(runInterpreter(logging(), "x").ok());
  EXPECT_TRUE(exists(log()));  // the one that starts runs
}

TEST_F(Interpreter, AnInjectedFailureIsReported) {
  struct Case {
    Call call;
    int code;
    Failure failure;
    bool ran;
  };
  const Case cases[] = {
      {Call::spawn, kNoProcessSlot, Failure::noMemory, false},
      {Call::spawn, kNoMemory, Failure::noMemory, false},
      {Call::spawn, kNoSuchProgram, Failure::fileNotFound, false},
      {Call::spawn, kNoHandle, Failure::noHandle, false},
      // The command still runs to its end: no process is left behind.
      {Call::wait, kNoSuchChild, Failure::other, true},
  };
  const std::string interpreter = logging();
  for (const Case& c : cases) {
    SCOPED_TRACE(callName(c.call) + std::string(" ") + std::to_string(c.code));
    std::filesystem::remove(log());
    setFaultHook([&c](Call call) { return Fault{call == c.call ? c.code : 0, -1}; });
    Status status = runInterpreter(interpreter, "x");
    setFaultHook({});
    EXPECT_EQ(status.failure, c.failure);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(exists(log()), c.ran);
  }
}

}  // namespace
}  // namespace vrix::host
