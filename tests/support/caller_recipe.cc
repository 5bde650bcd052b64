#include "support/caller_recipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace vrix::support {

CallerRecipe::CallerRecipe() {
  Settings settings;
  settings.appendixFile = "\\HOME\\SIG.TXT";
  settings.preCommand = "vrix-edit vim";
  box.setUp(settings);
  box.put("vrix.cfg", "\\HOME\\\r\n");
  std::filesystem::create_directories(outside / "bin");
  std::filesystem::create_directories(outside / "tmp");
  writeFile(outside / "bin/vim", "#!/bin/sh\nfor f; do :; done\necho \"vim:${f##*/}\" >> '" +
                                     box.path("editor.log") +
                                     "'\n[ -z \"${TEST_EDIT-}\" ] || sh -c \"$TEST_EDIT\" vim "
                                     "\"$f\" || exit\nexit \"${TEST_EDIT_STATUS:-0}\"\n");
  ::chmod((outside / "bin/vim").c_str(), 0755);
}

std::vector<std::string> CallerRecipe::env(const std::vector<std::string>& extra) const {
  const std::string binary = vrixBinary();
  std::vector<std::string> all = {"PATH=" + (outside / "bin") + ":" VRIX_SOURCE_DIR "/callers:" +
                                      binary.substr(0, binary.rfind('/')) + ":/usr/bin:/bin",
                                  "HOME=" + outside.path,
                                  "TMPDIR=" + (outside / "tmp"),
                                  "VRIX_DRIVES=C=" + box.drive.path,
                                  "EDITOR=vim",
                                  "TERM=vt100",
                                  "LC_ALL=C",
                                  "GIT_CONFIG_NOSYSTEM=1",
                                  "HGRCPATH=" + (outside / ".hgrc")};
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

RunResult CallerRecipe::run(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd, const std::string& edit,
                            const std::vector<std::string>& extra) const {
  RunOptions options;
  options.program = program;
  options.args = args;
  options.env = env(extra);
  if (!edit.empty()) options.env.push_back("TEST_EDIT=" + edit);
  options.cwd = cwd;
  return runProgram(options);
}

std::string CallerRecipe::editorLog() const {
  return box.exists("editor.log") ? box.get("editor.log") : std::string();
}

int CallerRecipe::companionRuns() const {
  const std::string log = box.log();
  int runs = 0;
  for (std::size_t at = log.find("kob:"); at != std::string::npos; at = log.find("kob:", at + 1)) {
    ++runs;
  }
  return runs;
}

void CallerRecipe::clearLogs() const {
  std::filesystem::remove(box.path("editor.log"));
  std::filesystem::remove(box.path("log.txt"));
}

bool CallerRecipe::tmpIsEmpty() const { return std::filesystem::is_empty(outside / "tmp"); }

bool installed(const std::string& program) { return ::access(program.c_str(), X_OK) == 0; }

}  // namespace vrix::support
