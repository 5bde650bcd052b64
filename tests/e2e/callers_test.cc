// Programs that start vrix on a file they have just written name it by its
// host path: long, absolute, dotted, inside or outside the drive. That file
// is the one vrix and the commands it starts work on, and a name that can
// reach no file is refused before any command is handed it. Each run is
// judged by the whole trees of the drive and of a directory outside it,
// so that a stray file is seen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace vrix::support {
namespace {

namespace fs = std::filesystem;

const std::string kBlock = " \r\nRegards,\r\nSomeone\r\n-- MARK --\r\n";
const std::string kLfBlock = " \nRegards,\nSomeone\n-- MARK --\n";

using Tree = std::map<std::string, std::string>;

// Every entry below `root`, with a file's bytes.
void addTree(Tree& tree, const std::string& label, const std::string& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = label + entry.path().string().substr(root.size());
    tree[name] = entry.is_regular_file() ? readFile(entry.path().string()) : "<dir>";
  }
}

// A drive C set up as a user has it, with a rooted home prefix so that
// runs work from anywhere, an editor of sorts as the pre-command (it adds a
// line to the file it is given and would make a new one were it handed a
// name that does not exist), and a directory outside every drive.
struct Callers : ::testing::Test {
  Sandbox box;
  TempDir outside;

  void SetUp() override {
    Settings settings;
    settings.appendixFile = "\\HOME\\SIG.TXT";
    settings.preCommand = "sh " + box.path("HOME/EDIT.SH");
    box.setUp(settings);
    box.put("vrix.cfg", "\\HOME\\\r\n");
    editor("printf 'edited\\n' >> \"$1\"\n");
  }

  // The pre-command's body, run with the target's word; it logs it first.
  void editor(const std::string& body) const {
    box.put("HOME/EDIT.SH", "echo \"pre:$*\" >> \"" + box.path("log.txt") + "\"\n" + body);
  }

  [[nodiscard]] Tree trees() const {
    Tree tree;
    addTree(tree, "C", box.drive.path);
    addTree(tree, "OUT", outside.path);
    tree.erase("C/log.txt");
    return tree;
  }

  // Runs from `cwd` (a path below the drive, or "OUT/..." below the
  // directory outside it).
  [[nodiscard]] RunResult run(const std::string& cwd, const std::string& arg) const {
    RunOptions options = box.options({arg});
    options.cwd = hostPath(cwd);
    return runProgram(options);
  }

  [[nodiscard]] std::string hostPath(const std::string& where) const {
    if (where.starts_with("OUT")) return outside.path + where.substr(3);
    return where.empty() ? box.drive.path : box.path(where);
  }
};

// Whether `after` is `before` with the edit and the block once behind it:
// the block's lines end in CR LF, or in LF alone where the target's own
// last line end is a bare LF.
bool editedAndSignedOnce(const std::string& before, const std::string& after) {
  const std::string edited = before + "edited\n";
  if (after == edited + kBlock) return true;
  return after == edited + kLfBlock;
}

struct Case {
  const char* what;
  std::string file;   // where the caller's file lies ("OUT/..." outside the drive)
  std::string cwd;    // where the caller starts vrix
  std::string arg;    // how it names the file; "@" stands for the file's absolute path
  std::string word;   // what both commands are handed; "@" likewise
  std::string bytes;  // the file as the caller wrote it
};

TEST_F(Callers, TheCallersFileIsTheTarget) {
  const Case cases[] = {
      {"a long name", "invitation-to-the-party.txt", "", "invitation-to-the-party.txt",
       "./invitation-to-the-party.txt", "Dear all,\n"},
      {"an absolute path inside the drive, below the working directory", "letters/note.txt", "",
       "@", "./letters/note.txt", "Hello\r\n"},
      {"an absolute path inside the drive, elsewhere", "letters/note.txt", "work", "@", "@",
       "Hello\r\n"},
      {"an absolute path outside the drive", "OUT/mutt-host-1000-4242-8129361", "", "@", "@",
       "Hi Bob,\n"},
      {"a relative name outside every drive", "OUT/bash-fc.Xa1b2c", "OUT", "bash-fc.Xa1b2c",
       "./bash-fc.Xa1b2c", "ls\n"},
      {"a dotted name", "work/svn-commit.tmp", "work", "svn-commit.tmp", "./svn-commit.tmp",
       "Fix it\n--This line, and those below, will be ignored--\n"},
      {"a .git component", "OUT/proj/.git/COMMIT_EDITMSG", "OUT/proj", ".git/COMMIT_EDITMSG",
       "./.git/COMMIT_EDITMSG", "Add a file\n"},
      {"a long directory on the way", "letters/sub-directory/x.txt", "",
       "letters/sub-directory/x.txt", "./letters/sub-directory/x.txt", "Hello\n"},
      {"a name with dots up and down", "letters/note.txt", "work", "../letters/./note.txt", "@",
       "Hello\r\n"},
      {"an empty file", "OUT/empty.txt", "OUT", "empty.txt", "./empty.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(hostPath("work"));
    fs::create_directories(hostPath(c.cwd));
    const std::string file = hostPath(c.file);
    fs::create_directories(fs::path(file).parent_path());
    writeFile(file, c.bytes);
    const std::string word = c.word == "@" ? file : c.word;
    Tree expected = trees();

    const RunResult result = run(c.cwd, c.arg == "@" ? file : c.arg);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(box.log(), "pre:" + word + "\nkob:" + word + "\n");
    const std::string after = readFile(file);
    EXPECT_TRUE(editedAndSignedOnce(c.bytes, after)) << testing::PrintToString(after);
    const std::string label = c.file.starts_with("OUT") ? c.file : "C/" + c.file;
    expected[label] = after;
    EXPECT_EQ(trees(), expected);

    // The next run finds the marker, whichever line ends the block has.
    fs::remove(box.path("log.txt"));
    EXPECT_EQ(run(c.cwd, c.arg == "@" ? file : c.arg).status, 0);
    EXPECT_EQ(readFile(file), after + "edited\n");
    fs::remove(box.path("log.txt"));
    fs::remove(file);
  }
}

TEST_F(Callers, OfTwoSpellingsTheOneTypedIsTaken) {
  box.put("note.txt", "lower\r\n");
  box.put("NOTE.TXT", "upper\r\n");
  Tree expected = trees();
  EXPECT_EQ(run("", "note.txt").status, 0);
  EXPECT_TRUE(editedAndSignedOnce("lower\r\n", box.get("note.txt")));
  expected["C/note.txt"] = box.get("note.txt");
  EXPECT_EQ(trees(), expected);
  EXPECT_EQ(run("", "NOTE.TXT").status, 0);
  EXPECT_TRUE(editedAndSignedOnce("upper\r\n", box.get("NOTE.TXT")));
  expected["C/NOTE.TXT"] = box.get("NOTE.TXT");
  EXPECT_EQ(trees(), expected);
  // A spelling of neither: the DOS rules, under which the exact spelling
  // wins; the run finds the marker it just added.
  fs::remove(box.path("log.txt"));
  EXPECT_EQ(run("", "Note.Txt").status, 0);
  EXPECT_EQ(box.log(), "pre:./NOTE.TXT\n");
}

TEST_F(Callers, AnEditorThatRenamesOverTheTargetIsFollowed) {
  // Saves by writing a new file and renaming it over the old one.
  editor("{ cat \"$1\"; printf 'edited\\n'; } > \"$1.new\" && mv \"$1.new\" \"$1\"\n");
  const std::string file = outside / "draft.txt";
  writeFile(file, "Hi Bob,\n");
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  const Tree trees0 = trees();
  const RunResult result = run("", file);
  EXPECT_EQ(result.status, 0) << result.output;
  const std::string after = readFile(file);
  EXPECT_TRUE(editedAndSignedOnce("Hi Bob,\n", after)) << testing::PrintToString(after);
  struct stat renamed {};
  ASSERT_EQ(::stat(file.c_str(), &renamed), 0);
  EXPECT_NE(renamed.st_ino, before.st_ino);
  Tree expected = trees0;
  expected["OUT/draft.txt"] = after;
  EXPECT_EQ(trees(), expected);
}

TEST_F(Callers, TheAppendixNamedAsTheCallersFileIsStillTheSameFile) {
  // The appendix is \HOME\SIG.TXT; the caller names it by its host path.
  const std::string appendix = box.get("HOME/SIG.TXT");
  const RunResult result = run("", box.path("HOME/SIG.TXT"));
  EXPECT_EQ(result.status, 255);
  EXPECT_TRUE(isReports(result.output, {"File already open"})) << result.output;
  EXPECT_EQ(box.get("HOME/SIG.TXT"), appendix + "edited\n");  // the pre-command's edit only
}

TEST_F(Callers, ANameThatReachesNoFileRunsNothing) {
  struct Refused {
    const char* what;
    std::string cwd;
    std::string arg;
    const char* message;
  };
  const Refused cases[] = {
      {"a long name with a dot, no such file", "", "letter-to-bob.txt", "Bad file name"},
      {"a second dot, no such file", "", "svn-commit.tmp.txt", "Bad file name"},
      {"a .git component, no such file", "", ".git/COMMIT_EDITMSG", "Bad file name"},
      {"a drive that does not exist", "", "Q:\\NOTE.TXT", "Device unavailable"},
      {"a relative name outside every drive", "OUT", "note.txt", "Device unavailable"},
      {"a network name", "", "\\\\server\\share\\note.txt", "Path not found"},
      {"a device this host has not", "", "COM1:", "Device unavailable"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree before = trees();
    const RunResult result = run(c.cwd, c.arg);
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(isReports(result.output, {c.message})) << result.output;
    EXPECT_EQ(box.log(), "");  // no command ran
    EXPECT_EQ(trees(), before);
  }
}

TEST_F(Callers, DeviceNamesStayDevicesWhateverTheHostHolds) {
  // A file of the host named as a device does not stand in for it.
  editor("");
  box.put("nul.txt", "keep\r\n");
  box.put("NUL", "keep\r\n");
  for (const std::string name : {"nul.txt", "NUL"}) {
    SCOPED_TRACE(name);
    const Tree before = trees();
    EXPECT_EQ(run("", name).status, 0);
    EXPECT_EQ(trees(), before);
    fs::remove(box.path("log.txt"));
  }
}

TEST_F(Callers, TheTraceSaysHowTheTargetWasRead) {
  box.put("letters/note.txt", "Hello\r\n");
  box.put("letters/invitation-to-the-party.txt", "Hello\r\n");
  writeFile(outside / "draft.txt", "Hello\n");
  const struct {
    std::string cwd;
    std::string arg;
    std::string line;
  } cases[] = {
      {"letters", "note.txt",
       "target \"NOTE.TXT\": taken as the host file \"./note.txt\" (its DOS name "
       "\"C:\\\\LETTERS\\\\NOTE.TXT\")"},
      {"letters", "invitation-to-the-party.txt",
       "target \"INVITATION-TO-THE-PARTY.TXT\": taken as the host file "
       "\"./invitation-to-the-party.txt\" (in a drive, with no DOS name)"},
      {"", outside / "draft.txt",
       "\": taken as the host file \"" + outside / "draft.txt" + "\" (under no drive)"},
      {"letters", "new.txt",
       "target \"NEW.TXT\": read as a DOS name (no host file is named so as written)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    RunOptions options = box.options({c.arg});
    options.cwd = hostPath(c.cwd);
    options.env.push_back("VRIX_TRACE=" + (outside / "trace.txt"));
    ASSERT_EQ(runProgram(options).status, 0);
    const std::string trace = readFile(outside / "trace.txt");
    EXPECT_NE(trace.find(c.line + "\n"), std::string::npos) << trace;
    fs::remove(outside / "trace.txt");
  }
}

// The block's lines end as the target's own last line does. Waits for the
// appending pass to write LF line ends into an LF file.
TEST_F(Callers, LfBlockInAnLfTarget) {
  const std::string file = outside / "msg.txt";
  writeFile(file, "Hi Bob,\n");
  ASSERT_EQ(run("", file).status, 0);
  EXPECT_EQ(readFile(file), "Hi Bob,\nedited\n" + kLfBlock);
}

}  // namespace
}  // namespace vrix::support
