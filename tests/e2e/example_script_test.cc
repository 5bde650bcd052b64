// examples/run, the README's first command, finds the program the way a
// user has it: VRIX when set, else build/vrix, else build-release/vrix,
// else the vrix on PATH.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/vrix_run.h"

namespace vrix::support {
namespace {

// A program at `path` that says which one it is on standard error and runs
// the built vrix.
void putProgram(const std::string& path, const std::string& which) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  writeFile(path, "#!/bin/sh\necho " + which + " >&2\nexec '" + vrixBinary() + "' \"$@\"\n");
  ::chmod(path.c_str(), 0755);
}

TEST(ExampleScript, FindsTheProgramAsAUserHasIt) {
  struct Case {
    const char* what;
    std::vector<std::string> programs;  // where programs lie in the tree
    std::string vrix;                   // VRIX=, relative to the tree; empty: unset
    std::string used;
  };
  const Case cases[] = {
      {"a build", {"build/vrix", "build-release/vrix", "bin/vrix"}, "", "build/vrix"},
      {"a release build", {"build-release/vrix", "bin/vrix"}, "", "build-release/vrix"},
      {"an installed copy", {"bin/vrix"}, "", "bin/vrix"},
      {"VRIX= names it", {"build/vrix", "named/vrix"}, "@/named/vrix", "named/vrix"},
      {"VRIX= relative to the caller", {"build/vrix", "named/vrix"}, "named/vrix", "named/vrix"},
      {"VRIX= a name on PATH", {"build/vrix", "bin/vrix"}, "vrix", "bin/vrix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy of the source tree's examples, with programs beside it.
    TempDir tree;
    std::filesystem::copy(std::string(VRIX_SOURCE_DIR) + "/examples", tree / "examples",
                          std::filesystem::copy_options::recursive);
    for (const std::string& program : c.programs) putProgram(tree / program, program);
    RunOptions options;
    options.program = "/bin/sh";
    options.args = {tree / "examples/run"};
    options.env = {"PATH=" + (tree / "bin") + ":/usr/bin:/bin"};
    options.cwd = tree.path;
    if (!c.vrix.empty()) {
      options.env.push_back("VRIX=" + (c.vrix[0] == '@' ? tree.path + c.vrix.substr(1) : c.vrix));
    }
    const RunResult run = runProgram(options);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, c.used + "\n" + c.used + "\n");
    std::size_t ended = 0;
    for (std::size_t at = run.output.find("(exit status 0)"); at != std::string::npos;
         at = run.output.find("(exit status 0)", at + 1)) {
      ++ended;
    }
    EXPECT_EQ(ended, 2u) << run.output;
  }
}

}  // namespace
}  // namespace vrix::support
