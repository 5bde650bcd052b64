// git under the README's recipe: core.editor vrix-git-editor, the
// pre-command vrix-edit. Every message git has a user write is signed once
// however often it is edited again; every other file git opens an editor
// on reaches the plain editor alone; a message the user empties, or an
// editor that fails, commits nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/caller_recipe.h"

namespace vrix::support {
namespace {

namespace fs = std::filesystem;

// The block as git keeps it: its line of one blank comes out empty.
constexpr const char* kSigned = "\nRegards,\nSomeone\n-- MARK --\n";
constexpr const char* kSignOff = "Signed-off-by: A. Example <a@example.com>\n";

// The stand-in editor's text that puts `line` first in the file.
std::string insert(const std::string& line) { return "sed -i '1i " + line + "' \"$1\""; }

struct GitRecipe : ::testing::Test {
  CallerRecipe user;
  std::string repo = user.outside / "proj";
  int changes = 0;

  void SetUp() override {
    if (!installed("/usr/bin/git")) GTEST_SKIP() << "git is not installed";
    fs::create_directories(repo);
    // The recipe, as the README gives it.
    ASSERT_EQ(git({"config", "--global", "core.editor", "vrix-git-editor"}).status, 0);
    ASSERT_EQ(git({"config", "--global", "user.name", "A. Example"}).status, 0);
    ASSERT_EQ(git({"config", "--global", "user.email", "a@example.com"}).status, 0);
    ASSERT_EQ(git({"init", "-q"}).status, 0);
    change();
    ASSERT_EQ(git({"commit", "-q", "-m", "First"}).status, 0);
  }

  // Whatever a test did, the repository and the configuration stay sound
  // and no run left a file of its own.
  void TearDown() override {
    if (IsSkipped()) return;
    const RunResult fsck = git({"fsck", "--no-dangling"});
    EXPECT_EQ(fsck.status, 0) << fsck.output << fsck.errors;
    EXPECT_EQ(fsck.output, "");
    const RunResult config = git({"config", "-l"});
    EXPECT_EQ(config.status, 0) << config.errors;
    EXPECT_TRUE(user.tmpIsEmpty());
  }

  RunResult git(const std::vector<std::string>& args, const std::string& edit = "",
                const std::vector<std::string>& extra = {}) const {
    return user.run("/usr/bin/git", args, repo, edit, extra);
  }

  // A new change staged, for the next commit.
  void change() {
    writeFile(repo + "/file" + std::to_string(++changes) + ".txt", "change\n");
    ASSERT_EQ(git({"add", "."}).status, 0);
  }

  // An object's message, byte for byte (what follows its header).
  std::string message(const std::string& type, const std::string& name) const {
    const std::string object = git({"cat-file", type, name}).output;
    const std::size_t body = object.find("\n\n");
    return body == std::string::npos ? std::string() : object.substr(body + 2);
  }
  std::string head() const { return git({"rev-parse", "HEAD"}).output; }
};

TEST_F(GitRecipe, EachCommitMessageIsSignedOnce) {
  const std::string templateFile = user.outside / "template.txt";
  writeFile(templateFile, "Subject\n\nBody\n");
  const std::string verbose = std::string("Verbose\n") + kSigned;
  const std::string signedOff = std::string("Signed off\n") + kSigned + "\n" + kSignOff;
  struct Step {
    const char* what;
    std::vector<std::string> args;
    bool change;
    std::string edit;
    std::string message;
    std::string trailers;
    int companionRuns;
  } steps[] = {
      {"a commit",
       {"commit", "-q"},
       true,
       insert("Hi Bob,"),
       "Hi Bob,\n" + std::string(kSigned),
       "",
       1},
      // git puts the old message, block and all, above its comment lines.
      {"an amend",
       {"commit", "-q", "--amend"},
       false,
       insert("Again,"),
       "Again,\nHi Bob,\n" + std::string(kSigned),
       "",
       0},
      {"a second amend",
       {"commit", "-q", "--amend"},
       false,
       "",
       "Again,\nHi Bob,\n" + std::string(kSigned),
       "",
       0},
      // -v puts the diff below a scissors line, where git drops all.
      {"a commit with its diff", {"commit", "-q", "-v"}, true, insert("Verbose"), verbose, "", 1},
      {"its amend with the diff", {"commit", "-q", "--amend", "-v"}, false, "", verbose, "", 0},
      // The sign-off stays last, where git reads it as a trailer.
      {"a signed-off commit",
       {"commit", "-q", "-s"},
       true,
       insert("Signed off"),
       signedOff,
       kSignOff,
       1},
      {"its amend, signed off",
       {"commit", "-q", "--amend", "-s"},
       false,
       "",
       signedOff,
       kSignOff,
       0},
      {"a commit from a template",
       {"commit", "-q", "-t", templateFile},
       true,
       "sed -i 's/^Subject$/From a template/' \"$1\"",
       "From a template\n\nBody\n" + std::string(kSigned),
       "",
       1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.change) change();
    user.clearLogs();
    const RunResult run = git(step.args, step.edit);
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(message("commit", "HEAD"), step.message);
    EXPECT_EQ(git({"log", "-1", "--format=%(trailers)"}).output, step.trailers + "\n");
    EXPECT_EQ(user.companionRuns(), step.companionRuns);
  }
}

TEST_F(GitRecipe, MergesAndRebasesSignOnce) {
  ASSERT_EQ(git({"checkout", "-q", "-b", "side"}).status, 0);
  change();
  ASSERT_EQ(git({"commit", "-q"}, insert("Side")).status, 0);
  ASSERT_EQ(git({"checkout", "-q", "-"}).status, 0);
  change();
  ASSERT_EQ(git({"commit", "-q"}, insert("Main")).status, 0);
  user.clearLogs();
  const RunResult merge = git({"merge", "-q", "-e", "side"});
  ASSERT_EQ(merge.status, 0) << merge.output << merge.errors;
  EXPECT_EQ(message("commit", "HEAD"), "Merge branch 'side'\n" + std::string(kSigned));
  EXPECT_EQ(user.companionRuns(), 1);

  change();
  ASSERT_EQ(git({"commit", "-q"}, insert("One")).status, 0);
  change();
  ASSERT_EQ(git({"commit", "-q"}, insert("Two")).status, 0);
  const std::string merged = git({"rev-parse", "HEAD~2"}).output;
  // The todo list goes to the plain editor (a block there would be read as
  // a command); the reworded message and the squashed one hold the blocks
  // their commits had, and none is added.
  user.clearLogs();
  const RunResult rebase =
      git({"rebase", "-q", "-i", "HEAD~2"},
          "case $1 in *git-rebase-todo) sed -i '1s/^pick/reword/; 2s/^pick/squash/' \"$1\" ;; "
          "*) grep -q '^# This is a combination' \"$1\" || sed -i '1i Reworded' \"$1\" ;; esac");
  ASSERT_EQ(rebase.status, 0) << rebase.output << rebase.errors;
  EXPECT_EQ(user.editorLog(), "vim:git-rebase-todo\nvim:COMMIT_EDITMSG\nvim:COMMIT_EDITMSG\n");
  EXPECT_EQ(message("commit", "HEAD"),
            "Reworded\nOne\n" + std::string(kSigned) + "\nTwo\n" + kSigned);
  EXPECT_EQ(git({"rev-parse", "HEAD~1"}).output, merged);
  EXPECT_EQ(user.companionRuns(), 0);
}

TEST_F(GitRecipe, EveryOtherFileGoesToThePlainEditor) {
  ASSERT_EQ(git({"branch", "-M", "master"}).status, 0);
  change();
  ASSERT_EQ(git({"commit", "-q", "-m", "Second"}).status, 0);
  const std::string hunk = user.outside / "hunk.txt";
  writeFile(hunk, "e\n");
  const std::string section = "printf '[seen]\\n\\tby = the plain editor\\n' >> \"$1\"";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string stdinPath;
    std::string edit;
    const char* file;
    std::vector<std::string> check;  // a command whose output shows the edit
    std::string shown;
  } cases[] = {
      {"a rebase's todo list",
       {"rebase", "-q", "-i", "HEAD~1"},
       "/dev/null",
       "",
       "git-rebase-todo",
       {"log", "-1", "--format=%s"},
       "Second\n"},
      {"the configuration",
       {"config", "--edit"},
       "/dev/null",
       section,
       "config",
       {"config", "seen.by"},
       "the plain editor\n"},
      {"the global configuration",
       {"config", "--global", "--edit"},
       "/dev/null",
       section,
       ".gitconfig",
       {"config", "--global", "seen.by"},
       "the plain editor\n"},
      {"a patch to stage",
       {"add", "-e"},
       "/dev/null",
       "",
       "ADD_EDIT.patch",
       {"diff", "--cached", "--name-only"},
       "file1.txt\n"},
      {"a hunk to stage",
       {"add", "-p"},
       hunk,
       "",
       "addp-hunk-edit.diff",
       {"diff", "--cached", "--name-only"},
       "file1.txt\n"},
      {"a branch's description",
       {"branch", "--edit-description"},
       "/dev/null",
       insert("About this branch"),
       "EDIT_DESCRIPTION",
       {"config", "branch.master.description"},
       "About this branch\n\n"},
      // Unless vrix.sign names them, tags and notes are left alone.
      {"a tag's message",
       {"tag", "-a", "v1"},
       "/dev/null",
       insert("Release"),
       "TAG_EDITMSG",
       {"tag", "-l", "--format=%(contents)", "v1"},
       "Release\n\n"},
      {"a note",
       {"notes", "add"},
       "/dev/null",
       insert("A note"),
       "NOTES_EDITMSG",
       {"notes", "show"},
       "A note\n"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    ASSERT_EQ(git({"reset", "-q"}).status, 0);
    writeFile(repo + "/file1.txt", each.args[0] == "add" ? "change\nmore\n" : "change\n");
    user.clearLogs();
    RunOptions options;
    options.program = "/usr/bin/git";
    options.args = each.args;
    options.env = user.env({"TEST_EDIT=" + each.edit});
    options.cwd = repo;
    options.stdinPath = each.stdinPath;
    const RunResult run = runProgram(options);
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(user.editorLog(), "vim:" + std::string(each.file) + "\n");
    EXPECT_EQ(user.companionRuns(), 0);
    EXPECT_EQ(git(each.check).output, each.shown);
  }
}

TEST_F(GitRecipe, TagsAndNotesAreSignedWhenChosen) {
  ASSERT_EQ(git({"config", "--global", "vrix.sign", "commit tag notes"}).status, 0);
  const std::string tag = "Release\n" + std::string(kSigned);
  const std::string note = "A note\n" + std::string(kSigned);
  struct Step {
    const char* what;
    std::vector<std::string> args;
    std::string edit;
    bool tag;  // else a note
    std::string shown;
    int companionRuns;
  } steps[] = {
      {"a tag", {"tag", "-a", "v1"}, insert("Release"), true, tag, 1},
      {"the tag again", {"tag", "-a", "-f", "v1"}, insert("Again"), true, "Again\n" + tag, 0},
      {"a note", {"notes", "add"}, insert("A note"), false, note, 1},
      {"the note edited", {"notes", "edit"}, insert("Edited"), false, "Edited\n" + note, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    user.clearLogs();
    const RunResult run = git(step.args, step.edit);
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(step.tag ? message("tag", "v1") : git({"notes", "show"}).output, step.shown);
    EXPECT_EQ(user.companionRuns(), step.companionRuns);
  }
}

TEST_F(GitRecipe, AnEmptiedMessageOrAFailedEditorCommitsNothing) {
  ASSERT_EQ(git({"commit", "-q", "--amend"}, insert("Signed")).status, 0);
  const std::string before = head();
  change();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string edit;
    std::vector<std::string> extra;
  } cases[] = {
      {"nothing written", {"commit", "-q"}, "", {}},
      {"nothing but the sign-off", {"commit", "-q", "-s"}, "", {}},
      {"nothing above the diff", {"commit", "-q", "-v"}, "", {}},
      {"an amend emptied", {"commit", "-q", "--amend"}, "sed -i '/^[^#]/d' \"$1\"", {}},
      {"an editor that fails", {"commit", "-q"}, insert("Hi"), {"TEST_EDIT_STATUS=1"}},
      {"an editor killed", {"commit", "-q"}, insert("Hi") + "; kill -TERM $$", {}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    const RunResult run = git(each.args, each.edit, each.extra);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(head(), before);
  }
}

// The rules for git's message reach every program the editor starts; a run
// of vrix on another file there keeps that file's lines.
TEST_F(GitRecipe, ARunFromTheEditorOnAnotherFileIsNoMessageOfGits) {
  const std::string other = user.outside / "other.txt";
  writeFile(other, "# not a comment\n");
  change();
  const RunResult run = git({"commit", "-q"}, "case $1 in *COMMIT_EDITMSG) " + insert("Hi") +
                                                  "; vrix '" + other + "' ;; esac");
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_EQ(readFile(other), "# not a comment\n \nRegards,\nSomeone\n-- MARK --\n");
  EXPECT_EQ(message("commit", "HEAD"), "Hi\n" + std::string(kSigned));
}

// Whatever character marks git's comment lines and whichever clean-up
// strips them, an amended message, shown with its diff or not, keeps one
// block.
TEST_F(GitRecipe, CommentCharactersAndCleanUpModesKeepOneBlock) {
  struct Case {
    const char* key;
    const char* value;
    const char* first;  // the message of the commit to amend
  } cases[] = {
      {"core.commentChar", ";", "#1 stays"},   {"core.commentChar", "auto", "#1 stays"},
      {"commit.cleanup", "strip", "Stripped"}, {"commit.cleanup", "scissors", "Cut"},
      {"commit.verbose", "true", "Verbose"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.key) + "=" + each.value);
    ASSERT_EQ(git({"config", each.key, each.value}).status, 0);
    change();
    ASSERT_EQ(git({"commit", "-q", "-m", each.first}).status, 0);
    user.clearLogs();
    ASSERT_EQ(git({"commit", "-q", "--amend"}).status, 0);
    ASSERT_EQ(git({"commit", "-q", "--amend", "-v"}).status, 0);
    EXPECT_EQ(message("commit", "HEAD"), each.first + std::string("\n") + kSigned);
    EXPECT_EQ(user.companionRuns(), 1);
    ASSERT_EQ(git({"config", "--unset", each.key}).status, 0);
  }
}

}  // namespace
}  // namespace vrix::support
