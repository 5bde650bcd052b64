// Where a user's runs meet, against everyone: in the user's own home,
// whatever another user makes, removes or fills elsewhere, and whatever the
// environment says; where no place of the user's own can serve, every run
// ends at once with 70 and says why, and none goes on unlocked; and every
// name of the target that the host can tell is one gives one lock.
//
// Each case runs in a child of the test with a private mount namespace,
// its own /etc/passwd (so that the users have the homes the case gives
// them) and, where it needs one, its own /dev/shm; the runs are real
// processes of real users (setpriv), many at once.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "host/forked_child.h"
#include "support/lock_holder.h"
#include "support/private_users.h"
#include "support/sandbox.h"

namespace vrix::support {
namespace {

constexpr unsigned kUser = 64200;    // the user whose runs meet
constexpr unsigned kNobody = 65534;  // the other user

std::string asUser(unsigned user, const std::string& command) {
  const std::string id = std::to_string(user);
  return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups /bin/sh -c '" + command +
         "'";
}

// A drive the user may work in, with a copy of the program the user may
// run, and a companion that keeps the first run inside its work a while.
struct UsersDrive {
  Sandbox box;
  std::string home = box.path("home");
  std::string program;

  explicit UsersDrive(unsigned user, const std::string& companion = "sleep 0.3\n") {
    box.setUp();
    box.put("note.txt", "Hello\r\n");
    box.putCompanion(companion + "echo kob >> \"" + box.path("log.txt") + "\"\n");
    program = reachableProgram(vrixBinary(), box.path("bin"));
    std::filesystem::create_directories(home);
    const std::string id = std::to_string(user);
    std::system(("chown -R " + id + ":" + id + " '" + box.drive.path + "' && chmod 0755 '" +
                 box.drive.path + "'")
                    .c_str());
  }

  // A shell command that starts `runs` runs at once as `user`, the k-th
  // on names[k % names.size()], each with a cleared environment whose
  // HOME, TMPDIR and XDG_RUNTIME_DIR name other places, tracing to
  // traceK.txt and leaving its status in statusK.txt, and waits for them.
  [[nodiscard]] std::string runsAtOnce(unsigned user, int runs,
                                       const std::vector<std::string>& names = {"note.txt"}) const {
    std::string script = "cd '" + box.drive.path + "'\nruns=\n";
    for (int k = 0; k < runs; ++k) {
      const std::string n = std::to_string(k);
      script += "( " +
                asUser(user, "env -i PATH=/usr/bin:/bin VRIX_DRIVES=C=" + box.drive.path +
                                 " HOME=/tmp TMPDIR=/dev/shm XDG_RUNTIME_DIR=/dev/shm VRIX_TRACE=" +
                                 box.path("trace" + n + ".txt") + " " + program + " " +
                                 names[static_cast<std::size_t>(k) % names.size()] +
                                 " </dev/null >" + box.path("out" + n + ".txt") + " 2>&1") +
                "; echo $? > " + box.path("status" + n + ".txt") + " ) &\nruns=\"$runs $!\"\n";
    }
    return script + "wait $runs\n";
  }

  [[nodiscard]] int blocks() const {
    const std::string text = box.get("note.txt");
    int count = 0;
    for (std::size_t at = text.find("-- MARK --"); at != std::string::npos;
         at = text.find("-- MARK --", at + 1)) {
      ++count;
    }
    return count;
  }

  [[nodiscard]] std::string statuses(int runs) const {
    std::string all;
    for (int k = 0; k < runs; ++k) {
      const std::string file = "status" + std::to_string(k) + ".txt";
      all += box.exists(file) ? box.get(file) : "none\n";
    }
    return all;
  }

  [[nodiscard]] std::string traces(int runs) const {
    std::string all;
    for (int k = 0; k < runs; ++k) {
      const std::string file = "trace" + std::to_string(k) + ".txt";
      if (box.exists(file)) all += box.get(file);
    }
    return all;
  }
};

std::string sameLines(int runs, const std::string& line) {
  std::string all;
  for (int k = 0; k < runs; ++k) all += line + "\n";
  return all;
}

std::size_t countOf(const std::string& text, const std::string& line) {
  std::size_t count = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    ++count;
  }
  return count;
}

// What another user makes in the places other programs keep locks in
// (a shared /dev/shm or /tmp), before the runs or while they go on: none
// of it reaches the user's own home, so sixteen runs at once add one block.
TEST(LockPlace, NothingAnotherUserMakesTakesTheLockAway) {
  if (const std::string why = privateUsersUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string victim = std::to_string(kUser);
  struct Planting {
    const char* what;
    std::string before;  // as the other user, before the runs
    std::string during;  // as the other user, over and over while they run
  };
  const std::vector<Planting> plantings = {
      {"nothing", "true", ""},
      {"a directory of the other user's at the old place",
       "mkdir -m 0700 /dev/shm/vrix-" + victim + "; true", ""},
      {"a link at the old place", "ln -s / /dev/shm/vrix-" + victim + "; true", ""},
      {"the shared memory file system out of inodes",
       "i=0; while touch /dev/shm/f$i 2>/dev/null; do i=$((i + 1)); done; true", ""},
      {"entries made and removed again while the runs go on", "true",
       "mkdir /dev/shm/vrix-" + victim + " 2>/dev/null; rmdir /dev/shm/vrix-" + victim +
           " 2>/dev/null; touch /dev/shm/x 2>/dev/null; rm -f /dev/shm/x"},
  };
  constexpr int kRuns = 16;
  for (const Planting& p : plantings) {
    SCOPED_TRACE(p.what);
    UsersDrive drive(kUser);
    const std::string report = reportFromChild([&] {
      const std::string entered = enterPrivateUsers(passwdWith({{kUser, drive.home}}));
      if (!entered.empty()) return entered;
      // A /dev/shm of the case's own, with few inodes, shared by all.
      if (::mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777,nr_inodes=64") != 0) {
        return std::string("no private /dev/shm");
      }
      std::system(asUser(kNobody, p.before).c_str());
      std::string script;
      if (!p.during.empty()) {
        script += asUser(kNobody, "while [ ! -e " + drive.box.path("done") + " ]; do " + p.during +
                                      "; done") +
                  " &\n";
      }
      script += drive.runsAtOnce(kUser, kRuns) + "touch " + drive.box.path("done") + "\nwait\n";
      drive.box.put("runs.sh", script);
      return std::system(("/bin/sh " + drive.box.path("runs.sh")).c_str()) == 0
                 ? std::string()
                 : std::string("the runs did not start");
    });
    ASSERT_EQ(report, "");
    EXPECT_EQ(drive.statuses(kRuns), sameLines(kRuns, "0"));
    EXPECT_EQ(drive.blocks(), 1);
    // Every run ran its pre-command; the first alone ran the companion.
    EXPECT_EQ(countOf(drive.box.log(), "pre:./note.txt\n"), static_cast<std::size_t>(kRuns));
    EXPECT_EQ(countOf(drive.box.log(), "kob\n"), 1U);
    const std::string traces = drive.traces(kRuns);
    EXPECT_EQ(countOf(traces, "lock: the place is \"" + drive.home + "/.vrix.lock\""),
              static_cast<std::size_t>(kRuns))
        << traces;
  }
}

// Where the user's home cannot hold the lock, or the entry at the lock
// file's name is not a file of the user's own, every run ends at once with
// 70, says why, runs no companion and adds nothing: it never hangs (a FIFO
// at the name included) and never goes on unlocked.
TEST(LockPlace, WhereNoPlaceCanServeEveryRunEndsWith70AtOnce) {
  if (const std::string why = privateUsersUnavailable(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    unsigned user;
    std::string prepare;  // as root, in the drive's directory
    std::string says;
  };
  const std::string id = std::to_string(kUser);
  const std::string name = "home/.vrix.lock";
  const std::vector<Case> cases = {
      {"a user without a home (nobody)", kNobody, "true",
       "lock: no place for it: the home /nonexistent of user 65534 is not there for it (host "
       "error 2): the run ends"},
      {"a home that is not there", kUser, "rmdir home", "is not there for it (host error 2)"},
      {"a home of another user's", kUser, "chown 64205 home",
       "belongs to user 64205 (host error 1)"},
      {"a home open to others", kUser, "chmod 0777 home", "is open to others ("},
      {"a FIFO at the lock file's name", kUser, "mkfifo " + name + " && chown " + id + " " + name,
       "is a FIFO, not a file of the user's own ("},
      {"a directory at the lock file's name", kUser, "mkdir " + name,
       "/.vrix.lock cannot serve (host error " + std::to_string(EISDIR) + ")"},
      {"a link at the lock file's name", kUser, "ln -s /tmp/elsewhere " + name,
       "/.vrix.lock cannot serve (host error " + std::to_string(ELOOP) + ")"},
      {"a file of another user's at the lock file's name", kUser,
       "touch " + name + " && chmod 0666 " + name,
       "belongs to user 0, not a file of the user's own"},
  };
  constexpr int kRuns = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsersDrive drive(c.user);
    ASSERT_EQ(std::system(("cd '" + drive.box.drive.path + "' && " + c.prepare).c_str()), 0);
    const std::string report = reportFromChild([&] {
      const std::string entered = enterPrivateUsers(passwdWith({{kUser, drive.home}}));
      if (!entered.empty()) return entered;
      drive.box.put("runs.sh", drive.runsAtOnce(c.user, kRuns));
      return std::system(("/bin/sh " + drive.box.path("runs.sh")).c_str()) == 0
                 ? std::string()
                 : std::string("the runs did not start");
    });
    ASSERT_EQ(report, "");
    EXPECT_EQ(drive.statuses(kRuns), sameLines(kRuns, "255"));
    for (int k = 0; k < kRuns; ++k) {
      EXPECT_TRUE(
          isReports(drive.box.get("out" + std::to_string(k) + ".txt"), {"Permission denied"}));
    }
    EXPECT_EQ(drive.box.get("note.txt"), "Hello\r\n");
    EXPECT_EQ(drive.box.log(), sameLines(kRuns, "pre:./note.txt"));
    EXPECT_EQ(countOf(drive.traces(kRuns), c.says), static_cast<std::size_t>(kRuns))
        << drive.traces(kRuns);
  }
}

// Sixteen runs at once on the names of one file, in a child with the
// root's home in the drive; `mount` (run first, as root, in the drive)
// makes the names. "" when the runs ran, else why not.
std::string runsOnNames(const UsersDrive& drive, const std::string& mount,
                        const std::vector<std::string>& names) {
  return reportFromChild([&] {
    const std::string entered = enterPrivateUsers(passwdWith({{0, drive.home}}));
    if (!entered.empty()) return entered;
    if (std::system(("cd '" + drive.box.drive.path + "' && " + mount).c_str()) != 0) {
      return std::string("cannot mount");
    }
    drive.box.put("runs.sh", drive.runsAtOnce(0, 16, names));
    return std::system(("/bin/sh " + drive.box.path("runs.sh")).c_str()) == 0
               ? std::string()
               : std::string("the runs did not start");
  });
}

// The same directory through a bind mount is one directory to the host:
// one lock, one block.
TEST(LockNames, ABindMountOfTheDirectoryGivesOneLock) {
  if (const std::string why = privateUsersUnavailable(); !why.empty()) GTEST_SKIP() << why;
  UsersDrive drive(0);
  drive.box.put("letters/note.txt", "Hello\r\n");
  std::filesystem::create_directories(drive.box.path("bound"));
  ASSERT_EQ(
      runsOnNames(drive, "mount --bind letters bound", {"letters/note.txt", "bound/note.txt"}), "");
  EXPECT_EQ(drive.statuses(16), sameLines(16, "0"));
  EXPECT_EQ(drive.box.get("letters/note.txt"), "Hello\r\n" + kBlock);
}

// Where the host says a directory ignores case (a FAT file system, a
// directory with the casefold attribute), every case of the name is one
// lock. Made on a loop device where this machine can mount one.
TEST(LockNames, EveryCaseOfANameIsOneLockWhereTheDirectoryIgnoresCase) {
  if (const std::string why = privateUsersUnavailable(); !why.empty()) GTEST_SKIP() << why;
  struct Medium {
    const char* what;
    std::string make;   // makes the image, in the drive
    std::string mount;  // mounts it on "m" and makes "m/d" the directory, in the child
  };
  const std::vector<Medium> media = {
      {"a FAT file system", "truncate -s 8M img && mkfs.vfat img >/dev/null 2>&1",
       "mount -o loop img m 2>/dev/null && mkdir m/d"},
      {"a directory with the casefold attribute",
       "truncate -s 32M img && mkfs.ext4 -q -O casefold img >/dev/null 2>&1",
       "mount -o loop img m 2>/dev/null && mkdir m/d && chattr +F m/d"},
  };
  std::string skipped;
  for (const Medium& medium : media) {
    SCOPED_TRACE(medium.what);
    UsersDrive drive(0);
    std::filesystem::create_directories(drive.box.path("m"));
    if (std::system(("cd '" + drive.box.drive.path + "' && " + medium.make).c_str()) != 0) {
      skipped += std::string(medium.what) + ": cannot be made; ";
      continue;
    }
    const std::string report =
        runsOnNames(drive, medium.mount + " && printf 'Hello\\r\\n' > m/d/note.txt",
                    {"m/d/note.txt", "m/d/NOTE.TXT", "m/d/Note.Txt"});
    if (report == "cannot mount") {
      skipped += std::string(medium.what) + ": this machine cannot mount it; ";
      continue;
    }
    ASSERT_EQ(report, "");
    EXPECT_EQ(drive.statuses(16), sameLines(16, "0"));
    EXPECT_EQ(countOf(drive.traces(16), "(the directory ignores case, and so does the key)"), 16U);
    // The file lives on the image, gone with the child's mounts: the runs'
    // traces tell what they found.
    EXPECT_EQ(countOf(drive.traces(16), "append: marker line"), 1U) << drive.traces(16);
  }
  if (skipped.size() > 0 && skipped.find("FAT") != std::string::npos &&
      skipped.find("casefold") != std::string::npos) {
    GTEST_SKIP() << skipped;
  }
}

}  // namespace
}  // namespace vrix::support
