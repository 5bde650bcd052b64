// A user's machine set up as the README's caller recipes have it: drive C
// with a rooted home prefix, so that vrix finds its settings from anywhere,
// the pre-command "vrix-edit vim", and on PATH a stand-in for vim, the
// callers' editors the project ships and the built vrix.
//
// The stand-in logs "vim:NAME" for each file it is run on and then runs
// the shell text of TEST_EDIT on it ($1 the file), ending with
// TEST_EDIT_STATUS (0 when unset); vrix-edit runs it on a message, and
// the callers' editors run it, as $EDITOR, on every other file.
#pragma once

#include <string>
#include <vector>

#include "support/sandbox.h"

namespace vrix::support {

struct CallerRecipe {
  Sandbox box;
  TempDir outside;  // HOME, the repositories and TMPDIR

  CallerRecipe();

  // The user's environment, with `extra` entries after it.
  [[nodiscard]] std::vector<std::string> env(const std::vector<std::string>& extra = {}) const;
  // Runs `program` (a path) in `cwd` with the user's environment, the
  // stand-in editor doing `edit`.
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd, const std::string& edit = "",
                const std::vector<std::string>& extra = {}) const;

  // The stand-in's log, and how often vrix ran the companion.
  [[nodiscard]] std::string editorLog() const;
  [[nodiscard]] int companionRuns() const;
  // Forgets both, for the next step.
  void clearLogs() const;

  // Whether TMPDIR holds nothing: no side file of a run was left behind.
  [[nodiscard]] bool tmpIsEmpty() const;
};

// Whether `program` is there to run.
bool installed(const std::string& program);

}  // namespace vrix::support
