#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/caller_file.h"
#include "host/fault_seam.h"
#include "host/host.h"
#include "host/internal/directory_listing.h"
#include "support/temp_dir.h"

namespace vrix::host {
namespace {

using support::TempDir;
using support::writeFile;
using Components = std::vector<std::string>;

// Keeps the drive map's environment entry and the working directory of the
// test process as they were, whatever a test does to them.
class Drives : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("VRIX_DRIVES")) saved = value;
    char buffer[4096];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    cwd = buffer;
  }
  void TearDown() override {
    setFaultHook({});
    if (saved) {
      ::setenv("VRIX_DRIVES", saved->c_str(), 1);
    } else {
      ::unsetenv("VRIX_DRIVES");
    }
    EXPECT_EQ(::chdir(cwd.c_str()), 0);
    loadDrives();
  }

  static Status load(const std::string& value) {
    ::setenv("VRIX_DRIVES", value.c_str(), 1);
    return loadDrives();
  }
  static void enter(const std::string& path) { ASSERT_EQ(::chdir(path.c_str()), 0) << path; }
  void makeDirectory(const std::string& name) const {
    ASSERT_EQ(::mkdir((dir / name).c_str(), 0755), 0) << name;
  }

  std::optional<std::string> saved;
  std::string cwd;
  TempDir dir;
};

// How each value reads is the parser's (drive_map_posix_test.cc); here, that the
// environment entry is what the drives come from.
TEST_F(Drives, TheMapComesFromTheEnvironment) {
  ::unsetenv("VRIX_DRIVES");
  ASSERT_TRUE(loadDrives().ok());
  EXPECT_TRUE(driveExists('c'));
  EXPECT_FALSE(driveExists('D'));
  ASSERT_TRUE(load("C=/srv/dos;d=/mnt/data").ok());
  EXPECT_TRUE(driveExists('D'));
  EXPECT_FALSE(driveExists('E'));
  const Status malformed = load("C=/a;D=/b;c=/c");
  EXPECT_EQ(malformed.failure, Failure::unknownUnit);
  EXPECT_FALSE(driveExists('C'));
}

TEST_F(Drives, TheCurrentDriveHoldsTheWorkingDirectoryMostDeeply) {
  makeDirectory("dos");
  makeDirectory("dos/Work");
  makeDirectory("dos/Work/Sub Dir");
  makeDirectory("dos2");
  ASSERT_TRUE(load("D=/;C=" + dir.path + "/dos//;E=" + dir.path + "/dos/Work").ok());

  enter(dir / "dos/Work/Sub Dir");
  ASSERT_TRUE(loadDrives().ok());
  EXPECT_EQ(currentDrive(), 'E');
  EXPECT_EQ(currentDirectory('e'), Components{"Sub Dir"});
  EXPECT_EQ(currentDirectory('C'), Components{});  // every other drive: its root
  EXPECT_EQ(currentDirectory('D'), Components{});

  enter(dir / "dos");
  ASSERT_TRUE(loadDrives().ok());
  EXPECT_EQ(currentDrive(), 'C');
  EXPECT_EQ(currentDirectory('C'), Components{});

  // dos2 begins with the letters of dos but does not lie in it.
  enter(dir / "dos2");
  ASSERT_TRUE(loadDrives().ok());
  EXPECT_EQ(currentDrive(), 'D');
  Components expected{"tmp", dir.path.substr(5), "dos2"};
  EXPECT_EQ(currentDirectory('D'), expected);
}

TEST_F(Drives, ADriveListedThroughALinkStillHoldsTheWorkingDirectory) {
  makeDirectory("real");
  makeDirectory("real/Inner");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  ASSERT_TRUE(load("C=/;L=" + dir.path + "/link").ok());
  enter(dir / "real/Inner");
  ASSERT_TRUE(loadDrives().ok());
  EXPECT_EQ(currentDrive(), 'L');
  EXPECT_EQ(currentDirectory('L'), Components{"Inner"});
}

TEST_F(Drives, OutsideEveryDriveTheFirstListedHasNoCurrentDirectory) {
  makeDirectory("a");
  makeDirectory("b");
  makeDirectory("gone");
  const std::string map = "F=" + dir.path + "/a;G=" + dir.path + "/b";

  enter(dir.path);  // under neither
  ASSERT_TRUE(load(map).ok());
  EXPECT_EQ(currentDrive(), 'F');
  EXPECT_EQ(currentDirectory('F'), std::nullopt);
  EXPECT_EQ(currentDirectory('G'), Components{});

  // The working directory cannot be obtained: removed under the process,
  // or the host refusing.
  enter(dir / "b");
  setFaultHook([](Call call) { return Fault{call == Call::currentDirectory ? EACCES : 0, -1}; });
  ASSERT_TRUE(loadDrives().ok());
  setFaultHook({});
  EXPECT_EQ(currentDrive(), 'F');
  EXPECT_EQ(currentDirectory('F'), std::nullopt);

  enter(dir / "gone");
  ASSERT_EQ(::rmdir((dir / "gone").c_str()), 0);
  ASSERT_TRUE(loadDrives().ok());
  EXPECT_EQ(currentDrive(), 'F');
  EXPECT_EQ(currentDirectory('F'), std::nullopt);
}

// ---- Host paths of names ------------------------------------------------

class Names : public Drives {
 protected:
  void SetUp() override {
    Drives::SetUp();
    ASSERT_TRUE(load("C=" + dir.path).ok());
  }
  // Each lookup here is the first of its stretch of a run: the tests change
  // the drive between lookups, as only a command does in a run.
  HostPath resolve(const Components& components, std::size_t exactCount = 0) const {
    forgetListings();
    return resolveName('C', components, exactCount);
  }

  // What ends a stretch of a run: a command, and a file the program creates.
  struct Ending {
    const char* what;
    std::function<void()> act;
  };
  [[nodiscard]] std::vector<Ending> stretchEndings() const {
    return {
        {"a command", [] { ASSERT_TRUE(runInterpreter("/bin/sh", ":").ok()); }},
        {"a creation", [this] { ASSERT_TRUE(createEmpty(dir / "made.txt").ok()); }},
    };
  }
};

TEST_F(Names, AnEntryIsFoundIgnoringCase) {
  makeDirectory("Work");
  makeDirectory("Work/sub");
  writeFile(dir / "note.txt", "");
  writeFile(dir / "Work/sub/Data.Txt", "");

  HostPath note = resolve({"NOTE.TXT"});
  EXPECT_TRUE(note.status.ok());
  EXPECT_EQ(note.path, dir / "note.txt");
  EXPECT_EQ(resolve({"WORK", "SUB", "DATA.TXT"}).path, dir / "Work/sub/Data.Txt");
  EXPECT_EQ(resolveName('c', {"WORK"}, 0).path, dir / "Work");  // the drive in either case
  EXPECT_EQ(resolve({}).path, dir.path);

  ASSERT_TRUE(load("C=/").ok());
  EXPECT_EQ(resolve({"TMP"}).path, "/tmp");
}

TEST_F(Names, TheExactEntryWinsThenLowerCaseThenTheFirstInByteOrder) {
  makeDirectory("exact");
  writeFile(dir / "exact/NOTE.TXT", "");
  writeFile(dir / "exact/note.txt", "");
  writeFile(dir / "exact/Note.txt", "");
  EXPECT_EQ(resolve({"EXACT", "note.txt"}).path, dir / "exact/note.txt");
  EXPECT_EQ(resolve({"EXACT", "NOTE.TXT"}).path, dir / "exact/NOTE.TXT");
  EXPECT_EQ(resolve({"EXACT", "NOTE.txt"}).path, dir / "exact/note.txt");

  makeDirectory("variants");
  for (const char* name : {"note.TXT", "Note.txt", "nOTE.TXT", "noTE.txt"}) {
    writeFile(dir / (std::string("variants/") + name), "");
  }
  EXPECT_EQ(resolve({"VARIANTS", "NOTE.TXT"}).path, dir / "variants/Note.txt");
  // A lower-case entry that leads nowhere is no file: the others are looked
  // for as if it were not there.
  ASSERT_EQ(::symlink((dir / "nothing").c_str(), (dir / "variants/note.txt").c_str()), 0);
  EXPECT_EQ(resolve({"VARIANTS", "NOTE.TXT"}).path, dir / "variants/Note.txt");
}

// An entry found ignoring case is what it leads to: a link counts as the
// entry at its end, as an entry found under its exact name does.
TEST_F(Names, AnEntryFoundIgnoringCaseIsWhatItLeadsTo) {
  makeDirectory("dir");
  writeFile(dir / "file.txt", "");
  ASSERT_EQ(::symlink((dir / "dir").c_str(), (dir / "dirlink").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", (dir / "nullink").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "nothing").c_str(), (dir / "dangling").c_str()), 0);
  struct Case {
    const char* name;  // in upper case, as the program asks for it
    const char* stored;
    bool exists;
    bool device;
    bool directory;  // it serves as a directory on the way
  };
  const Case cases[] = {
      {"DIR", "dir", true, false, true},
      {"FILE.TXT", "file.txt", true, false, false},
      {"DIRLINK", "dirlink", true, false, true},
      {"NULLINK", "nullink", true, true, false},
      {"DANGLING", "dangling", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostPath found = resolve({c.name});
    ASSERT_TRUE(found.status.ok());
    EXPECT_EQ(found.path, dir / c.stored);
    EXPECT_EQ(found.exists, c.exists);
    EXPECT_EQ(found.device, c.device);
    const HostPath below = resolve({c.name, "X.TXT"});
    EXPECT_EQ(below.status.ok(), c.directory);
  }
}

TEST_F(Names, ALastComponentThatMatchesNothingIsUsedAsGiven) {
  makeDirectory("Work");
  HostPath created = resolve({"WORK", "NEW.TXT"});
  EXPECT_TRUE(created.status.ok());
  EXPECT_EQ(created.path, dir / "Work/NEW.TXT");
}

TEST_F(Names, AMissingDirectoryOnTheWayIsPathNotFound) {
  makeDirectory("Work");
  writeFile(dir / "note.txt", "");
  const Components cases[] = {
      {"NOSUCH", "X.TXT"},
      {"WORK", "NOSUCH", "X.TXT"},
      {"NOTE.TXT", "X.TXT"},  // a file where a directory should be
      {"note.txt", "X.TXT"},
  };
  for (const Components& components : cases) {
    SCOPED_TRACE(components.front() + "/" + components[1]);
    EXPECT_EQ(resolve(components).status.failure, Failure::pathNotFound);
  }

  ASSERT_TRUE(load("C=" + dir.path + "/no-such-root").ok());
  EXPECT_EQ(resolve({"X.TXT"}).status.failure, Failure::pathNotFound);
}

TEST_F(Names, ComponentsOfTheCurrentDirectoryAreNotLookedUp) {
  makeDirectory("Work");
  EXPECT_EQ(resolve({"WORK"}, 1).path, dir / "WORK");
  EXPECT_EQ(resolve({"Work", "X.TXT"}, 1).path, dir / "Work/X.TXT");
}

TEST_F(Names, NetworkNamesAndUnknownDrives) {
  EXPECT_EQ(resolveName(0, {"SERVER", "SHARE"}, 0).status.failure, Failure::pathNotFound);
  EXPECT_EQ(resolveName('Q', {"X"}, 0).status.failure, Failure::unknownUnit);
}

// A name whose lookup fails otherwise than with "no such entry" is not
// guessed at: opening or creating the upper-case spelling could miss the
// file stored in lower case, or make a second one beside it.
TEST_F(Names, ALookupThatFailsIsReportedNotGuessed) {
  writeFile(dir / "Note.txt", "");
  struct Case {
    Call call;
    int code;
    Failure failure;
    std::string path;
  };
  const Case cases[] = {
      {Call::stat, EACCES, Failure::accessDenied, ""},
      {Call::stat, EIO, Failure::deviceIo, ""},
      {Call::stat, ESTALE, Failure::deviceIo, ""},
      {Call::stat, ELOOP, Failure::other, ""},
      {Call::listDirectory, EACCES, Failure::accessDenied, ""},
      {Call::listDirectory, EMFILE, Failure::noHandle, ""},
      {Call::listDirectory, ENOENT, Failure::pathNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(callName(c.call));
    setFaultHook([&c](Call call) { return Fault{call == c.call ? c.code : 0, -1}; });
    HostPath got = resolve({"NOTE.TXT"});
    setFaultHook({});
    EXPECT_EQ(got.status.failure, c.failure);
    EXPECT_EQ(got.path, c.path);
  }
}

// A listing that fails part-way, at any entry or at its end, is reported
// with the host's error: the entries read before are not taken for the
// whole directory, neither to pick a spelling nor to create a name as given.
// A directory is listed once for the lookups of one stretch of a run; a
// file the program creates and a command it runs end the stretch, so that
// a file they made or renamed is found under its new spelling.
TEST_F(Names, AListingIsKeptUntilAFileIsCreatedOrACommandRuns) {
  writeFile(dir / "Note.txt", "");
  int listings = 0;
  setFaultHook([&listings](Call call) {
    if (call == Call::listDirectory) ++listings;
    return Fault{};
  });
  // A name stored in lower case needs no listing.
  writeFile(dir / "lower.txt", "");
  EXPECT_EQ(resolve({"LOWER.TXT"}).path, dir / "lower.txt");
  EXPECT_EQ(listings, 0);
  EXPECT_EQ(resolve({"NOTE.TXT"}).path, dir / "Note.txt");
  EXPECT_EQ(listings, 1);
  ASSERT_EQ(::rename((dir / "Note.txt").c_str(), (dir / "Note.Txt").c_str()), 0);
  // Within the stretch: the listing kept, so no host call and the old name.
  EXPECT_EQ(resolveName('C', {"NOTE.TXT"}, 0).path, dir / "Note.txt");
  EXPECT_EQ(resolveName('C', {"OTHER.TXT"}, 0).path, dir / "OTHER.TXT");
  EXPECT_EQ(listings, 1);

  const std::vector<Ending> endings = stretchEndings();
  std::string stored = "Note.Txt";
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    listings = 0;
    ending.act();
    EXPECT_EQ(resolveName('C', {"NOTE.TXT"}, 0).path, dir / stored);
    EXPECT_EQ(listings, 1);
    const std::string renamed = stored == "Note.Txt" ? "NOTE.txt" : "Note.Txt";
    ASSERT_EQ(::rename((dir / stored).c_str(), (dir / renamed).c_str()), 0);
    stored = renamed;
  }
}

TEST_F(Names, AnAnswerAboutAnEntryIsKeptUntilAFileIsCreatedOrACommandRuns) {
  enter(dir.path);
  ASSERT_TRUE(loadDrives().ok());
  writeFile(dir / "note.txt", "");
  int stats = 0;
  setFaultHook([&stats](Call call) {
    if (call == Call::stat) ++stats;
    return Fault{};
  });
  forgetListings();
  // The caller's own name and the DOS lookup of the same file meet at one
  // entry: the host is asked once, and then about the lower-case spelling.
  EXPECT_EQ(findCallerFile("NOTE.TXT").entry, CallerFile::Entry::none);
  EXPECT_EQ(resolveName('C', {"NOTE.TXT"}, 0).path, dir / "note.txt");
  EXPECT_EQ(stats, 2);
  // Names that ask for more than the entry are asked as written.
  EXPECT_EQ(findCallerFile("note.txt/").entry, CallerFile::Entry::none);
  EXPECT_EQ(findCallerFile("./note.txt").entry, CallerFile::Entry::file);
  EXPECT_EQ(stats, 4);
  // Within the stretch the answers stand: no host call, the old answer.
  writeFile(dir / "NOTE.TXT", "");
  EXPECT_EQ(resolveName('C', {"NOTE.TXT"}, 0).path, dir / "note.txt");
  EXPECT_EQ(stats, 4);

  const std::vector<Ending> endings = stretchEndings();
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    const bool exact = std::filesystem::exists(dir / "NOTE.TXT");
    ending.act();
    stats = 0;
    EXPECT_EQ(resolveName('C', {"NOTE.TXT"}, 0).path, dir / (exact ? "NOTE.TXT" : "note.txt"));
    EXPECT_EQ(stats, exact ? 1 : 2);
    if (exact) {
      std::filesystem::remove(dir / "NOTE.TXT");
    } else {
      writeFile(dir / "NOTE.TXT", "");
    }
  }
}

TEST_F(Names, AListingThatFailsPartWayIsReported) {
  for (const char* name : {"a.txt", "b.txt", "Note.txt", "z.txt"}) writeFile(dir / name, "");
  struct Case {
    int code;
    Failure failure;
  };
  const Case cases[] = {
      {EIO, Failure::deviceIo}, {ESTALE, Failure::deviceIo}, {EOVERFLOW, Failure::other}};
  for (const char* name : {"NOTE.TXT", "NEW.TXT"}) {
    SCOPED_TRACE(name);
    int entries = 0;  // read by a clean listing, its end included
    setFaultHook([&entries](Call call) {
      if (call == Call::readDirectory) ++entries;
      return Fault{};
    });
    ASSERT_TRUE(resolve({name}).status.ok());
    EXPECT_EQ(entries, 5);  // four files and the end
    for (int failing = 1; failing <= entries; ++failing) {
      for (const Case& c : cases) {
        SCOPED_TRACE("entry " + std::to_string(failing) + ", error " + std::to_string(c.code));
        int seen = 0;
        setFaultHook([&](Call call) {
          const bool hit = call == Call::readDirectory && ++seen == failing;
          return Fault{hit ? c.code : 0, -1};
        });
        HostPath got = resolve({name});
        setFaultHook({});
        EXPECT_EQ(got.status.failure, c.failure);
        EXPECT_EQ(got.status.code, c.code);
        EXPECT_EQ(got.path, "");
      }
    }
  }
}

}  // namespace
}  // namespace vrix::host
