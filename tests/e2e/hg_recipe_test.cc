// Mercurial under the README's recipe: the shipped callers/hgrc, which
// makes vrix-hg-editor the editor, and the pre-command vrix-edit. A
// commit message is signed once however often it is amended (Mercurial
// puts its HG: lines after the old message); its other files reach the
// plain editor alone; an emptied message or a failed editor commits
// nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/caller_recipe.h"

namespace vrix::support {
namespace {

constexpr const char* kHg = "/usr/bin/hg";
constexpr const char* kSigned = "\n\nRegards,\nSomeone\n-- MARK --";

std::string insert(const std::string& line) { return "sed -i '1i " + line + "' \"$1\""; }

struct HgRecipe : ::testing::Test {
  CallerRecipe user;
  std::string repo = user.outside / "proj";

  void SetUp() override {
    if (!installed(kHg)) GTEST_SKIP() << "Mercurial is not installed";
    writeFile(user.outside / ".hgrc", "[ui]\nusername = A. Example <a@example.com>\n%include " +
                                          std::string(VRIX_SOURCE_DIR) + "/callers/hgrc\n");
    ASSERT_EQ(hg({"init", repo}, user.outside.path).status, 0);
    writeFile(repo + "/a.txt", "a\n");
    ASSERT_EQ(hg({"add", "-q", "a.txt"}).status, 0);
  }

  void TearDown() override {
    if (IsSkipped()) return;
    const RunResult verify = hg({"verify", "-q"});
    EXPECT_EQ(verify.status, 0) << verify.output << verify.errors;
    EXPECT_TRUE(user.tmpIsEmpty());
  }

  RunResult hg(const std::vector<std::string>& args, const std::string& cwd = "",
               const std::string& edit = "", const std::vector<std::string>& extra = {}) const {
    return user.run(kHg, args, cwd.empty() ? repo : cwd, edit, extra);
  }
  std::string description() const { return hg({"log", "-r", ".", "-T", "{desc}"}).output; }
};

TEST_F(HgRecipe, ACommitMessageIsSignedOnce) {
  struct Step {
    const char* what;
    std::vector<std::string> args;
    std::string edit;
    std::string description;
    int companionRuns;
  } steps[] = {
      {"a commit", {"commit"}, insert("Hi Bob,"), "Hi Bob," + std::string(kSigned), 1},
      {"an amend",
       {"commit", "-q", "--amend"},
       insert("Again,"),
       "Again,\nHi Bob," + std::string(kSigned),
       0},
      {"a second amend",
       {"commit", "-q", "--amend"},
       "",
       "Again,\nHi Bob," + std::string(kSigned),
       0},
  };
  int changes = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Mercurial amends nothing that holds no change.
    writeFile(repo + "/a.txt",
              "a\n" + std::string(static_cast<std::size_t>(++changes), 'b') + "\n");
    user.clearLogs();
    const RunResult run = hg(step.args, "", step.edit);
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(description(), step.description);
    EXPECT_EQ(user.companionRuns(), step.companionRuns);
  }
}

TEST_F(HgRecipe, OtherFilesGoToThePlainEditor) {
  ASSERT_EQ(hg({"commit", "-q", "-m", "First"}).status, 0);
  writeFile(repo + "/a.txt", "a\nb\n");
  ASSERT_EQ(hg({"commit", "-q", "-m", "Second"}).status, 0);
  // histedit's plan goes to the plain editor; the message it has edited
  // ("mess") is a commit message, and signed.
  user.clearLogs();
  const RunResult histedit =
      hg({"--config", "extensions.histedit=", "histedit", "-q", "-r", ".~1"}, "",
         "case $1 in *.histedit.hg.txt) sed -i '1s/^pick/mess/' \"$1\" ;; *) sed -i '1i Edited' "
         "\"$1\" ;; esac");
  ASSERT_EQ(histedit.status, 0) << histedit.output << histedit.errors;
  EXPECT_EQ(hg({"log", "-r", ".~1", "-T", "{desc}"}).output,
            "Edited\nFirst" + std::string(kSigned));
  EXPECT_EQ(user.companionRuns(), 1);

  user.clearLogs();
  const std::string before = readFile(user.outside / ".hgrc");
  const RunResult config = hg({"config", "--edit"}, "", "echo '# seen' >> \"$1\"");
  ASSERT_EQ(config.status, 0) << config.output << config.errors;
  EXPECT_EQ(user.editorLog(), "vim:.hgrc\n");
  EXPECT_EQ(readFile(user.outside / ".hgrc"), before + "# seen\n");
  EXPECT_EQ(user.companionRuns(), 0);
}

TEST_F(HgRecipe, AnEmptiedMessageOrAFailedEditorCommitsNothing) {
  struct Case {
    const char* what;
    std::string edit;
    std::vector<std::string> extra;
  } cases[] = {
      {"nothing written", "", {}},
      {"an editor that fails", insert("Hi"), {"TEST_EDIT_STATUS=1"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    EXPECT_NE(hg({"commit"}, "", each.edit, each.extra).status, 0);
    EXPECT_EQ(hg({"log", "-T", "{rev}\n"}).output, "");
  }
}

}  // namespace
}  // namespace vrix::support
