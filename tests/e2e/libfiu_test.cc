// The real binary under an outside fault injector that fails the C
// library's own calls, agreeing with what the fault seam gives for the same
// fault inside the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/fault_seam.h"
#include "support/sandbox.h"

namespace vrix::support {
namespace {

constexpr const char* kInjector = "/usr/bin/fiu-run";

struct Case {
  const char* name;
  const char* point;  // the injector's failure point
  int error;
  host::Call call;  // the same fault at the seam
};

void PrintTo(const Case& fault, std::ostream* out) { *out << fault.name; }

class OutsideFaults : public ::testing::TestWithParam<Case> {};

void prepare(const Sandbox& box) {
  box.setUp();
  box.put("NOTE.TXT", "Hello\r\n");
}

TEST_P(OutsideFaults, AgreeWithTheSeam) {
  if (access(kInjector, X_OK) != 0) GTEST_SKIP() << "no fault injector on this machine";
  const Case& fault = GetParam();

  Sandbox outside;
  prepare(outside);
  RunOptions run = outside.options({"note.txt"});
  run.program = kInjector;
  run.args = {
      "-x",
      "-f",
      "",
      "-c",
      std::string("enable name=") + fault.point + ",failinfo=" + std::to_string(fault.error),
      vrixBinary(),
      "note.txt"};
  // A sanitizer build's runtime would refuse to start behind the
  // injector's preloaded library.
  run.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  const RunResult injected = runProgram(run);

  Sandbox inside;
  prepare(inside);
  InProcessOptions seam = inside.inProcess({"note.txt"});
  seam.hook = [call = fault.call, error = fault.error](host::Call c) {
    return c == call ? host::Fault{error, -1} : host::Fault{};
  };
  const RunResult seamed = runInProcess(seam);

  EXPECT_EQ(injected.status, 255);
  EXPECT_EQ(seamed.status, 255);
  EXPECT_EQ(outside.get("NOTE.TXT"), inside.get("NOTE.TXT"));
  if (fault.call == host::Call::write) {
    // Standard output fails with every other write: the report is written
    // as far as it goes, which is nothing.
    EXPECT_EQ(injected.output, "");
    EXPECT_TRUE(isReports(seamed.output, {"Disk full"})) << seamed.output;
  } else {
    EXPECT_EQ(injected.output.substr(0, 40), seamed.output.substr(0, 40));
    EXPECT_TRUE(isReports(injected.output, {"Device I/O error"})) << injected.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Injector, OutsideFaults,
    ::testing::Values(Case{"WriteDiskFull", "posix/io/rw/write", ENOSPC, host::Call::write},
                      Case{"ReadDeviceError", "posix/io/rw/read", EIO, host::Call::read},
                      Case{"CloseDeviceError", "posix/io/oc/close", EIO, host::Call::close}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vrix::support
