// The names the program hands its commands mean the files the program
// itself works on: whatever the case the files are stored in, wherever on
// the drive the program starts, and whatever other name reaches a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace vrix::support {
namespace {

namespace fs = std::filesystem;

const std::string kBlock = " \r\nRegards,\r\nSomeone\r\n-- MARK --\r\n";

TEST(HostNames, ALowerCaseTargetEditedByThePreCommandStaysOneFile) {
  Sandbox box;
  Settings settings;
  // An editor of sorts: it adds a line to the file it is given, and would
  // make a new file were it given a name that does not exist.
  settings.preCommand = "sh HOME/EDIT.SH";
  box.setUp(settings);
  box.put("HOME/EDIT.SH", "printf 'edited\\r\\n' >> \"$1\"\n");
  box.put("letters/Note.txt", "Hello\r\n");
  RunOptions options = box.options({"LETTERS\\note.txt"});
  const RunResult result = runProgram(options);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(box.get("letters/Note.txt"), "Hello\r\nedited\r\n" + kBlock);
  EXPECT_EQ(box.log(), "kob:./letters/Note.txt\n");
  const std::vector<std::string> expected = {
      "HOME",         "HOME/EDIT.SH", "HOME/PRE.SH",      "HOME/SIG.TXT", "HOME/config.kob",
      "HOME/kob.exe", "letters",      "letters/Note.txt", "log.txt",      "vrix.cfg"};
  EXPECT_EQ(box.entries(), expected);
}

TEST(HostNames, AMissingTargetIsNamedAsItWillBeCreated) {
  Sandbox box;
  box.setUp();
  box.put("Letters/.keep", "");
  const RunResult result = runProgram(box.options({"letters/new.txt"}));
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(box.log(), "pre:./Letters/NEW.TXT\nkob:./Letters/NEW.TXT\n");
  EXPECT_EQ(box.get("Letters/NEW.TXT"), kBlock);
}

// What the DOS name reaches is asked again once the pre-command is done:
// it may have renamed the file, made another spelling beside it, or made
// the file the name was missing. The block goes where the name leads then.
TEST(HostNames, ThePreCommandMayChangeWhichFileTheNameReaches) {
  struct Case {
    const char* what;
    const char* stored;  // before the run, holding "Hello\r\n"; none when empty
    const char* edit;    // the pre-command's script
    const char* signed_;
    std::vector<std::string> files;  // the target's spellings after the run
  };
  const Case cases[] = {
      {"renamed to the exact spelling",
       "note.txt",
       "mv \"$1\" NOTE.TXT\n",
       "NOTE.TXT",
       {"NOTE.TXT"}},
      {"the exact spelling made beside it",
       "note.txt",
       "cp \"$1\" NOTE.TXT\n",
       "NOTE.TXT",
       {"NOTE.TXT", "note.txt"}},
      {"the missing file made in lower case",
       "",
       "printf 'Hello\\r\\n' > note.txt\n",
       "note.txt",
       {"note.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    Settings settings;
    settings.preCommand = "sh HOME/EDIT.SH";
    box.setUp(settings);
    box.put("HOME/EDIT.SH", c.edit);
    if (*c.stored != '\0') box.put(c.stored, "Hello\r\n");
    const RunResult result = runProgram(box.options({"NOTE.TXT"}));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(box.log(), std::string("kob:./") + c.signed_ + "\n");
    for (const std::string& file : {std::string("NOTE.TXT"), std::string("note.txt")}) {
      const bool kept = std::find(c.files.begin(), c.files.end(), file) != c.files.end();
      EXPECT_EQ(box.exists(file), kept) << file;
      if (!kept) continue;
      EXPECT_EQ(box.get(file), file == c.signed_ ? "Hello\r\n" + kBlock : "Hello\r\n") << file;
    }
  }
}

TEST(HostNames, OneCompanionOfEitherSpellingServesBothRuns) {
  for (const std::string stored : {"KOB.EXE", "kob.exe", "Kob.Exe"}) {
    SCOPED_TRACE(stored);
    Sandbox box;
    box.setUp();
    fs::rename(box.path("HOME/kob.exe"), box.path("HOME/" + stored));
    box.put("note.txt", "Hello\r\n");
    EXPECT_EQ(runProgram(box.options({})).status, 0);
    EXPECT_EQ(runProgram(box.options({"note.txt"})).status, 0);
    EXPECT_EQ(box.log(), "kob:\npre:./note.txt\nkob:./note.txt\n");
    EXPECT_EQ(box.get("note.txt"), "Hello\r\n" + kBlock);
  }
}

// A drive whose root holds shell characters, the home directory at its
// root named by a rooted prefix, and the program started deep inside.
struct RootedDrive {
  TempDir outer;
  std::string root = outer / "a drive's root";
  Sandbox box;  // for its helpers only: its own directory stays empty

  explicit RootedDrive(const std::string& prefix) {
    fs::create_directories(root + "/Work/Deep");
    writeFile(root + "/vrix.cfg", prefix + "\r\n");
    fs::create_directories(root + "/Vrix");
    const std::string log = root + "/log.txt";
    writeFile(root + "/Vrix/config.kob",
              "1\r\n2\r\n3\r\n4\r\n5\r\n\\VRIX\\SIG.TXT\r\n:\r\n0\r\n"
              "9\r\n10\r\n-- MARK --\r\n");
    writeFile(root + "/Vrix/sig.txt", "Regards,\r\nSomeone\r\n");
    writeFile(root + "/Vrix/Kob.exe", "#!/bin/sh\necho \"kob:$*\" >> \"" + root + "/log.txt\"\n");
    fs::permissions(root + "/Vrix/Kob.exe", fs::perms::owner_all);
  }
  RunResult run(const std::string& cwd, std::vector<std::string> args) const {
    RunOptions options;
    options.args = std::move(args);
    options.env = {"PATH=/usr/bin:/bin", "VRIX_DRIVES=C=" + root};
    options.cwd = root + cwd;
    return runProgram(options);
  }
  std::string log() const { return readFile(root + "/log.txt"); }
};

TEST(HostNames, ARootedPrefixWorksFromEveryDirectoryOfTheDrive) {
  for (const std::string prefix : {"\\VRIX\\", "C:\\VRIX\\", "c:/vrix/"}) {
    SCOPED_TRACE(prefix);
    RootedDrive drive(prefix);
    writeFile(drive.root + "/Work/Deep/letter.txt", "Hello\r\n");
    writeFile(drive.root + "/Work/top.txt", "Hi\r\n");
    const std::string companion = "kob:" + drive.root + "/Vrix/Kob.exe";
    ASSERT_EQ(drive.run("/Work/Deep", {}).status, 0);
    ASSERT_EQ(drive.run("/Work/Deep", {"letter.txt"}).status, 0);
    ASSERT_EQ(drive.run("/Work/Deep", {"..\\top.txt"}).status, 0);
    ASSERT_EQ(drive.run("/Work", {"deep\\letter.txt"}).status, 0);
    ASSERT_EQ(drive.run("", {"work\\top.txt"}).status, 0);
    // The companion lies outside the working directory: an absolute path,
    // quoted for the root's blank and quote; files below it: relative.
    EXPECT_EQ(drive.log(), "kob:\nkob:./letter.txt\nkob:" + drive.root + "/Work/top.txt\n");
    EXPECT_EQ(readFile(drive.root + "/Work/Deep/letter.txt"), "Hello\r\n" + kBlock);
    EXPECT_EQ(readFile(drive.root + "/Work/top.txt"), "Hi\r\n" + kBlock);
  }
}

// The appendix is the target under another name: reading it while it grows
// would fill the disk. The program ends with 55 instead, the target as it
// was but for what the fatal end writes out (nothing: no line was written).
TEST(HostNames, TheTargetUnderAnotherNameIsAFileAlreadyOpen) {
  struct Case {
    const char* what;
    void (*make)(const Sandbox& box);
    std::string appendix;  // setting 6
    std::string drives;    // VRIX_DRIVES beyond C
  };
  const Case cases[] = {
      {"hard link",
       [](const Sandbox& box) {
         fs::create_hard_link(box.path("note.txt"), box.path("HOME/LINK.TXT"));
       },
       "HOME/LINK.TXT", ""},
      {"symbolic link",
       [](const Sandbox& box) {
         fs::create_symlink(box.path("note.txt"), box.path("HOME/LINK.TXT"));
       },
       "HOME/LINK.TXT", ""},
      {"a directory reached twice",
       [](const Sandbox& box) {
         fs::create_directory_symlink(box.drive.path, box.path("HOME/AGAIN"));
       },
       "HOME/AGAIN/NOTE.TXT", ""},
      {"two drives on one directory", [](const Sandbox&) {}, "D:\\NOTE.TXT", ";D="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    Settings settings;
    settings.appendixFile = c.appendix;
    box.setUp(settings);
    box.put("note.txt", "Hello\r\n");
    c.make(box);
    RunOptions options = box.options({"note.txt"});
    if (*c.drives.c_str() != '\0') options.env[1] += c.drives + box.drive.path;
    const RunResult result = runProgram(options);
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(isReports(result.output, {"File already open"})) << result.output;
    EXPECT_EQ(box.get("note.txt"), "Hello\r\n");
  }
}

}  // namespace
}  // namespace vrix::support
