// The caller's own file may have a name of any length the host allows: no
// room of the DOS tail or command line limits it, nor the commands run on
// it. A DOS name keeps both limits, and the trace names the one it meets.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/git_run.h"
#include "support/sandbox.h"

namespace vrix::support {
namespace {

namespace fs = std::filesystem;

const std::string kBlock = " \r\nRegards,\r\nSomeone\r\n-- MARK --\r\n";

// A directory below `base` whose path is `length` bytes long, made of
// components of at most 40 bytes.
std::string deepDirectory(const std::string& base, std::size_t length) {
  std::string path = base;
  while (path.size() + 41 < length) path += "/" + std::string(40, 'd');
  path += "/" + std::string(length - path.size() - 1, 'e');
  fs::create_directories(path);
  return path;
}

TEST(LongTargets, ACallersFileOfAnyLengthIsSigned) {
  Sandbox box;
  box.setUp();
  const TempDir outside;
  struct Case {
    const char* what;
    std::string file;    // the host file, written before the run
    std::string target;  // as the caller names it
    std::string word;    // as the commands get it
    std::string preCommand = "sh HOME/PRE.SH";
  };
  // Relative below the working directory: a tail of 207 bytes.
  const std::string relative =
      deepDirectory(box.drive.path, box.drive.path.size() + 199).substr(box.drive.path.size() + 1) +
      "/note.txt";
  // Absolute, in no drive: 250 bytes.
  const std::string absolute = deepDirectory(outside.path, 241) + "/note.txt";
  ASSERT_EQ(relative.size(), 207u);
  ASSERT_EQ(absolute.size(), 250u);
  const Case cases[] = {
      {"a 207-byte name below the working directory", box.path(relative), relative,
       "./" + relative},
      {"a 250-byte name in no drive", absolute, absolute, absolute},
      // 125 bytes as written, one more than a DOS target's command holds.
      {"a long pre-command", box.path("note.txt"), "note.txt", "./note.txt",
       "sh" + std::string(103, ' ') + "HOME/PRE.SH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings settings;
    settings.preCommand = c.preCommand;
    box.putSettings(settings);
    writeFile(c.file, "Hello\r\n");
    fs::remove(box.path("log.txt"));
    const RunResult run = runProgram(box.options({c.target}));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(box.log(), "pre:" + c.word + "\nkob:" + c.word + "\n");
    EXPECT_EQ(readFile(c.file), "Hello\r\n" + kBlock);
  }
}

TEST(LongTargets, ADosNameKeepsItsLimitsAndTheTraceNamesThem) {
  Sandbox box;
  box.setUp();
  box.put("NOTE.TXT", "Hello\r\n");
  const TempDir outside;
  const std::string trace = outside / "trace.txt";
  struct Case {
    const char* what;
    std::string target;
    std::string preCommand;
    std::string traced;
  };
  const Case cases[] = {
      {"a tail of 127 bytes", std::string(127, 'a'), "sh HOME/PRE.SH",
       "command tail: 128 bytes, longer than the 126 a tail holds, and no host file is named \"" +
           std::string(127, 'a') + "\""},
      {"a name longer than the host's paths", std::string(5000, 'a'), "sh HOME/PRE.SH",
       "command tail: 5001 bytes, longer than the 126 a tail holds, and the host's question on "
       "it failed: File name too long (errno 36)"},
      {"a command of 125 bytes", "note.txt", "sh" + std::string(103, ' ') + "HOME/PRE.SH",
       ": 125 bytes, longer than the 124 a command line holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings settings;
    settings.preCommand = c.preCommand;
    box.putSettings(settings);
    fs::remove(trace);
    RunOptions options = box.options({c.target});
    options.env.push_back("VRIX_TRACE=" + trace);
    const RunResult run = runProgram(options);
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(isReports(run.output, {"Illegal function call"})) << run.output;
    EXPECT_EQ(box.log(), "");
    EXPECT_EQ(box.get("NOTE.TXT"), "Hello\r\n");
    const std::string traced = readFile(trace);
    EXPECT_NE(traced.find(c.traced + "\n"), std::string::npos) << traced;
  }
}

TEST(LongTargets, ACommandLongerThanTheHostStartsIsRefusedWithItsReason) {
  // With a stack of 1 MiB the host hands a program 256 KiB of arguments
  // and environment: the program starts, and the pre-command of 30,000
  // bytes on top of the same environment does not.
  Sandbox box;
  Settings settings;
  settings.preCommand = "sh" + std::string(30000, ' ') + "HOME/PRE.SH";
  box.setUp(settings);
  box.put("note.txt", "Hello\r\n");
  const TempDir outside;
  const std::string trace = outside / "trace.txt";
  RunOptions options = box.options({"-c", "ulimit -s 1024 && exec \"$0\" note.txt", vrixBinary()});
  options.program = "/bin/sh";
  options.env.push_back("VRIX_TRACE=" + trace);
  for (const char* name : {"FILL1=", "FILL2="}) {
    options.env.push_back(name + std::string(115 * 1024, 'f'));
  }
  const RunResult run = runProgram(options);
  if (run.status == 2) GTEST_SKIP() << "the shell cannot set the limit";
  EXPECT_EQ(run.status, 255) << run.errors;
  EXPECT_TRUE(isReports(run.output, {"Illegal function call"})) << run.output;
  EXPECT_EQ(box.log(), "");
  EXPECT_EQ(box.get("note.txt"), "Hello\r\n");
  const std::string traced = readFile(trace);
  EXPECT_NE(traced.find(" (30024 bytes: the host's limit alone)\n"), std::string::npos);
  EXPECT_NE(traced.find(", in interpreter \"/bin/sh\": Argument list too long (errno 7)\n"),
            std::string::npos)
      << traced.substr(traced.size() > 400 ? traced.size() - 400 : 0);
}

TEST(LongTargets, GitCommitsWithTheBlockFromADeepRepositoryAndItsWorktree) {
  if (::access("/usr/bin/git", X_OK) != 0) GTEST_SKIP() << "git is not installed";
  Sandbox box;
  Settings settings;
  settings.appendixFile = "\\HOME\\SIG.TXT";
  settings.preCommand = "sh " + box.path("HOME/EDIT.SH");
  box.setUp(settings);
  box.put("vrix.cfg", "\\HOME\\\r\n");
  box.put("HOME/EDIT.SH", "sed -i '1i Hi Bob,' \"$1\"\n");
  const TempDir outside;
  // The repository in drive C, as every directory is where C is /.
  const std::string repo = deepDirectory(box.drive.path, 250 - 20);
  ASSERT_EQ((repo + "/.git/COMMIT_EDITMSG").size(), 250u);
  auto git = [&](const std::string& where, const std::vector<std::string>& args) {
    return runGitWithVrix(where,
                          {"PATH=/usr/bin:/bin", "HOME=" + outside.path,
                           "VRIX_DRIVES=C=" + box.drive.path, "GIT_CONFIG_NOSYSTEM=1"},
                          args);
  };
  ASSERT_EQ(git(repo, {"init", "-q"}).status, 0);
  writeFile(repo + "/a.txt", "a\n");
  ASSERT_EQ(git(repo, {"add", "a.txt"}).status, 0);
  const std::string worktree = repo + "-" + std::string(30, 'w');
  const std::string signedMessage = "Hi Bob,\n\nRegards,\nSomeone\n-- MARK --\n\n";

  const RunResult commit = git(repo, {"commit", "-q"});
  ASSERT_EQ(commit.status, 0) << commit.output << commit.errors;
  EXPECT_EQ(git(repo, {"log", "-1", "--format=%B"}).output, signedMessage);
  EXPECT_EQ(box.log(), "kob:./.git/COMMIT_EDITMSG\n");

  // A worktree's message lies in the repository's own .git, which git
  // names by its whole path from there: 300 bytes.
  ASSERT_EQ(git(repo, {"worktree", "add", "-q", worktree}).status, 0);
  writeFile(worktree + "/b.txt", "b\n");
  ASSERT_EQ(git(worktree, {"add", "b.txt"}).status, 0);
  fs::remove(box.path("log.txt"));
  const RunResult inWorktree = git(worktree, {"commit", "-q"});
  ASSERT_EQ(inWorktree.status, 0) << inWorktree.output << inWorktree.errors;
  EXPECT_EQ(git(worktree, {"log", "-1", "--format=%B"}).output, signedMessage);
  const std::string message =
      repo + "/.git/worktrees/" + fs::path(worktree).filename().string() + "/COMMIT_EDITMSG";
  EXPECT_EQ(box.log(), "kob:" + message + "\n");
  EXPECT_GT(message.size(), 126u);
}

}  // namespace
}  // namespace vrix::support
