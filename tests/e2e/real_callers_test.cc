// vrix set as the editor of real callers, as a user sets it: git's
// core.editor and mutt's editor. The caller hands over a host path of a
// file it has just written, and what it does with the file afterwards (a
// commit, a mail) holds the pre-command's edit and the block once.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/caller_recipe.h"
#include "support/git_run.h"
#include "support/sandbox.h"
#include "support/terminal_run.h"

namespace vrix::support {
namespace {

namespace fs = std::filesystem;

// A drive C as a user has it: a rooted home prefix, so that vrix finds its
// settings from a directory under no drive, and a pre-command that adds a
// line to the file it is handed.
struct RealCallers : ::testing::Test {
  Sandbox box;
  TempDir outside;

  void SetUp() override {
    Settings settings;
    settings.appendixFile = "\\HOME\\SIG.TXT";
    settings.preCommand = "sh " + box.path("HOME/EDIT.SH");
    box.setUp(settings);
    box.put("vrix.cfg", "\\HOME\\\r\n");
    box.put("HOME/EDIT.SH",
            "sed -i '1i Hi Bob,' \"$1\"; [ -s \"$1\" ] || echo 'Hi Bob,' > \"$1\"\n");
  }

  [[nodiscard]] std::vector<std::string> env() const {
    return {"PATH=/usr/bin:/bin", "HOME=" + outside.path, "VRIX_DRIVES=C=" + box.drive.path,
            "GIT_CONFIG_NOSYSTEM=1", "TERM=vt100"};
  }
};

std::set<std::string> entriesOf(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST_F(RealCallers, GitCommitMessage) {
  if (!installed("/usr/bin/git")) GTEST_SKIP() << "git is not installed";
  const std::string repo = outside / "proj";
  auto git = [&](const std::vector<std::string>& args) {
    return runGitWithVrix(repo, env(), args);
  };
  fs::create_directories(repo);
  ASSERT_EQ(git({"init", "-q"}).status, 0);
  writeFile(repo + "/a.txt", "a\n");
  ASSERT_EQ(git({"add", "a.txt"}).status, 0);
  const std::set<std::string> before = entriesOf(repo + "/.git");

  const RunResult commit = git({"commit", "-q"});
  ASSERT_EQ(commit.status, 0) << commit.output << commit.errors;
  const std::string message = git({"log", "-1", "--format=%B"}).output;
  EXPECT_EQ(message, "Hi Bob,\n\nRegards,\nSomeone\n-- MARK --\n\n");
  EXPECT_EQ(box.log(), "kob:./.git/COMMIT_EDITMSG\n");
  // git writes its message with line feeds alone, and so is the block.
  EXPECT_EQ(readFile(repo + "/.git/COMMIT_EDITMSG").find('\r'), std::string::npos);

  // No stray file: git's own new entries only, and nothing in the tree.
  std::set<std::string> expected = before;
  expected.insert({"COMMIT_EDITMSG", "logs"});
  EXPECT_EQ(entriesOf(repo + "/.git"), expected);
  EXPECT_EQ(git({"status", "--porcelain", "--ignored"}).output, "");

  // An amended message is followed by git's comment lines; with the status
  // left out of them the marker stays among the lines the scan looks at,
  // and the block is not added again.
  const RunResult amend = git({"-c", "commit.status=false", "commit", "-q", "--amend"});
  ASSERT_EQ(amend.status, 0) << amend.output << amend.errors;
  EXPECT_EQ(git({"log", "-1", "--format=%B"}).output,
            "Hi Bob,\nHi Bob,\n\nRegards,\nSomeone\n-- MARK --\n\n");
}

TEST_F(RealCallers, MuttMessage) {
  if (!installed("/usr/bin/mutt")) GTEST_SKIP() << "mutt is not installed";
  if (!fs::exists("/lib/terminfo/v/vt100") && !fs::exists("/usr/share/terminfo/v/vt100")) {
    GTEST_SKIP() << "no terminal description for vt100";
  }
  const std::string sent = outside / "sent.txt";
  fs::create_directories(outside / "Mail");
  fs::create_directories(outside / "tmp");
  writeFile(outside / "sendmail", "#!/bin/sh\ncat > '" + sent + "'\n");
  fs::permissions(outside / "sendmail", fs::perms::owner_all);
  writeFile(outside / ".muttrc", "set editor=\"" + vrixBinary() + "\"\nset sendmail=\"" +
                                     (outside / "sendmail") + "\"\nset tmpdir=\"" +
                                     (outside / "tmp") +
                                     "\"\nset record=\"\"\nset copy=no\nset from=a@example.com\n");
  const int status = runOnTerminal(
      {"/usr/bin/mutt", "-n", "-F", outside / ".muttrc", "-s", "Hello", "bob@example.com"}, env(),
      outside.path,
      {{{"To:", "bob@example.com"}, "\r"}, {{"Subject:", "Hello"}, "\r"}, {{"y:Send"}, "y"}});
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(fs::exists(sent));
  const std::string mail = readFile(sent);
  const std::size_t body = mail.find("\n\n");
  ASSERT_NE(body, std::string::npos) << mail;
  // The block's lines end as the draft's own last line does, once the
  // appending pass follows it; the lines are the same either way.
  EXPECT_EQ(mail.substr(body + 2), "Hi Bob,\n \nRegards,\nSomeone\n-- MARK --\n");
  // The draft was mutt's own file, which mutt has removed again.
  EXPECT_TRUE(fs::is_empty(outside / "tmp"));
  EXPECT_TRUE(box.log().starts_with("kob:./tmp/mutt-")) << box.log();
}

}  // namespace
}  // namespace vrix::support
