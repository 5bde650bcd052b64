// Whole runs whose appending pass fails: the report, which outside programs
// ran, and what the target file holds afterwards, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/private_users.h"
#include "support/sandbox.h"

namespace vrix::support {
namespace {

const std::string kPreOnly = "pre:./NOTE.TXT\n";
const std::string kPreAndCompanion = "pre:./NOTE.TXT\nkob:./NOTE.TXT\n";
const std::string kAdded = " \r\nRegards,\r\nSomeone\r\n-- MARK --\r\n";

constexpr int kCannotMount = 99;

struct Drive {
  Sandbox box;
  explicit Drive(const Settings& settings = {}) { box.setUp(settings); }
  RunResult run() const { return runProgram(box.options({"note.txt"})); }
  // The program started by `program` with `before` in front of it, in this
  // drive; the program's own arguments follow them.
  RunResult runUnder(const std::string& program, std::vector<std::string> before,
                     const std::vector<std::string>& env = {}) const {
    RunOptions options = box.options({});
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.program = program;
    options.args = std::move(before);
    options.args.push_back(vrixBinary());
    options.args.push_back("note.txt");
    return runProgram(options);
  }
  // A shell script run in a mount namespace of its own, which ends with
  // kCannotMount (99) when the mounts it needs cannot be made.
  RunResult runUnshared(const std::string& script, const std::vector<std::string>& env = {}) const {
    RunOptions options = box.options({"-m", "/bin/sh", "-c", script});
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.program = "/usr/bin/unshare";
    return runProgram(options);
  }
};

bool haveTool(const char* path) { return ::access(path, X_OK) == 0; }

// Whether the trace says that the scan's open of the target took reading
// only, and why: `why` is the first words of the reason.
bool scanTookReadingOnly(const std::string& trace, const std::string& why) {
  const std::size_t open = trace.find("for Binary on channel 3: ");
  return open != std::string::npos &&
         trace.find(": opened for reading only: " + why + " (", open) < trace.find('\n', open);
}

struct FailureCase {
  const char* what;
  std::string appendixName;             // settings field 6
  std::optional<std::string> appendix;  // HOME/SIG.TXT; nullopt: the sandbox's own
  std::optional<std::string> target;    // nullopt: no target file yet
  std::string message;
  std::string after;
};

// The target is opened before the appendix, so a missing appendix is
// reported with the target open; the block is held until it is whole, so a
// failure of the appendix leaves the target as it was.
TEST(AppendFailureRun, AppendixFailuresAfterTheTargetIsOpen) {
  const std::string hello = "Hello\r\n";
  const std::vector<FailureCase> cases = {
      {"missing appendix", "HOME/NONE.TXT", std::nullopt, hello + "\x1A", "File not found",
       hello + "\x1A"},
      {"missing appendix and target", "HOME/NONE.TXT", std::nullopt, std::nullopt, "File not found",
       ""},
      {"appendix is the target", "note.txt", std::nullopt, hello, "File already open", hello},
      {"appendix is the target through a dot", ".\\NOTE.TXT", std::nullopt, hello,
       "File already open", hello},
      {"appendix is the target from the root", "c:\\Note.Txt", std::nullopt, hello,
       "File already open", hello},
      {"appendix is the target through its parent", "HOME/../note.TXT", std::nullopt, hello,
       "File already open", hello},
      {"empty appendix", "HOME/SIG.TXT", std::string(), hello, "Input past end of file", hello},
      {"appendix ending at its first byte", "HOME/SIG.TXT",
       std::string("\x1A"
                   "Regards,\r\n"),
       hello + "\x1A", "Input past end of file", hello + "\x1A"},
      {"empty appendix and missing target", "HOME/SIG.TXT", std::string(), std::nullopt,
       "Input past end of file", ""},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    Settings settings;
    settings.appendixFile = c.appendixName;
    Drive drive(settings);
    if (c.appendix) drive.box.put("HOME/SIG.TXT", *c.appendix);
    if (c.target) drive.box.put("NOTE.TXT", *c.target);
    const RunResult result = drive.run();
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(isReports(result.output, {c.message})) << result.output;
    EXPECT_EQ(drive.box.log(), kPreAndCompanion);
    ASSERT_TRUE(drive.box.exists("NOTE.TXT"));
    EXPECT_EQ(drive.box.get("NOTE.TXT"), c.after);
  }
}

// The home prefix, "kob.exe " and NOTE.TXT: 124 bytes still run, 125 stop
// the pass before the companion. Relative one-letter directories keep the
// settings file's own name short enough to open.
TEST(AppendFailureRun, CompanionCommandOf125BytesRunsNothing) {
  struct PrefixCase {
    std::string prefix;
    int status;
  };
  std::string deep;
  for (int i = 0; i < 53; ++i) deep += "A/";
  const std::vector<PrefixCase> cases = {{deep + "A/", 0}, {deep + "AB/", 255}};
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.prefix.size());
    ASSERT_EQ(c.prefix.size() + std::string("kob.exe NOTE.TXT").size(),
              c.status == 0 ? 124u : 125u);
    Drive drive;
    drive.box.put("vrix.cfg", c.prefix + "\r\n");
    drive.box.put(c.prefix + "config.kob", drive.box.get("HOME/config.kob"));
    drive.box.put(c.prefix + "kob.exe", drive.box.get("HOME/kob.exe"));
    ASSERT_EQ(::chmod(drive.box.path(c.prefix + "kob.exe").c_str(), 0755), 0);
    drive.box.put("NOTE.TXT", "Hello\r\n");
    const RunResult result = drive.run();
    EXPECT_EQ(result.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(drive.box.log(), kPreAndCompanion);
      EXPECT_EQ(drive.box.get("NOTE.TXT"), "Hello\r\n" + kAdded);
    } else {
      EXPECT_TRUE(isReports(result.output, {"Illegal function call"})) << result.output;
      EXPECT_EQ(drive.box.log(), kPreOnly);
      EXPECT_EQ(drive.box.get("NOTE.TXT"), "Hello\r\n");
    }
  }
}

// An interpreter that removes itself once it has run the pre-command: the
// start for the companion fails, before the pass opens anything.
TEST(AppendFailureRun, CompanionThatCannotBeStarted) {
  Drive drive;
  drive.box.put("SHELL.SH", "#!/bin/sh\nrm -f \"$0\"\nexec /bin/sh \"$@\"\n");
  ASSERT_EQ(::chmod(drive.box.path("SHELL.SH").c_str(), 0755), 0);
  drive.box.put("NOTE.TXT", "Hello\r\n\x1A");
  RunOptions options = drive.box.options({"note.txt"});
  options.env.push_back("COMSPEC=" + drive.box.path("SHELL.SH"));
  const RunResult result = runProgram(options);
  EXPECT_EQ(result.status, 255);
  EXPECT_TRUE(isReports(result.output, {"Illegal function call"})) << result.output;
  EXPECT_EQ(drive.box.log(), kPreOnly);
  EXPECT_EQ(drive.box.get("NOTE.TXT"), "Hello\r\n\x1A");
}

// Run as an unprivileged user, the target belongs to someone else: the scan
// may still read it, the open for appending is refused, also when the
// appendix is missing, since the target is opened first.
TEST(AppendFailureRun, TargetTheUserMayNotWrite) {
  if (const std::string why = privateUsersUnavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const std::string appendixName : {"HOME/SIG.TXT", "HOME/NONE.TXT"}) {
    SCOPED_TRACE(appendixName);
    Settings settings;
    settings.appendixFile = appendixName;
    Drive drive(settings);
    drive.box.put("NOTE.TXT", "Hello\r\n\x1A");
    namespace fs = std::filesystem;
    const fs::perms readable = fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec;
    fs::permissions(drive.box.drive.path, fs::perms::all);
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(drive.box.drive.path)) {
      fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : readable);
    }
    fs::permissions(drive.box.path("NOTE.TXT"), fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);
    // The user needs a home of its own for the target lock, and a copy of
    // the program it may reach wherever the build tree lies.
    const std::string home = drive.box.path("home");
    fs::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    drive.box.put("passwd", passwdWith({{65534, home}}));
    const std::string program = reachableProgram(vrixBinary(), drive.box.path("bin"));
    RunOptions options = drive.box.options(
        {"-c", asUserWithHome(65534, drive.box.path("passwd")) + " '" + program + "' note.txt"});
    options.program = "/bin/sh";
    options.env.push_back("VRIX_TRACE=" + drive.box.path("trace.txt"));
    const RunResult result = runProgram(options);
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(isReports(result.output, {"Path/File access error"})) << result.output;
    EXPECT_EQ(drive.box.log(), kPreAndCompanion);
    EXPECT_EQ(drive.box.get("NOTE.TXT"), "Hello\r\n\x1A");
    const std::string trace = drive.box.get("trace.txt");
    EXPECT_TRUE(scanTookReadingOnly(trace, "the file may not be written")) << trace;
  }
}

// The target alone on a read-only mount: the write-protected medium.
TEST(AppendFailureRun, TargetOnAReadOnlyMount) {
  if (!haveTool("/usr/bin/unshare")) GTEST_SKIP() << "no unshare";
  Drive drive;
  drive.box.put("NOTE.TXT", "Hello\r\n\x1A");
  const std::string target = "'" + drive.box.path("NOTE.TXT") + "'";
  const RunResult result =
      drive.runUnshared("mount --bind " + target + " " + target + " && mount -o remount,ro,bind " +
                            target + " || exit 99; exec '" + vrixBinary() + "' note.txt",
                        {"VRIX_TRACE=" + drive.box.path("trace.txt")});
  if (result.status == kCannotMount) GTEST_SKIP() << "no read-only bind mount here";
  EXPECT_EQ(result.status, 255);
  EXPECT_TRUE(isReports(result.output, {"Permission denied"})) << result.output;
  EXPECT_EQ(drive.box.log(), kPreAndCompanion);
  EXPECT_EQ(drive.box.get("NOTE.TXT"), "Hello\r\n\x1A");
  const std::string trace = drive.box.get("trace.txt");
  EXPECT_TRUE(scanTookReadingOnly(trace, "its file system is read-only")) << trace;
}

// A file-size limit cuts the block short wherever it lies: the bytes the
// host took are taken back, and the target is as it was.
TEST(AppendFailureRun, FileSizeLimitWhileAppending) {
  if (!haveTool("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  // Long enough that the outside programs' log stays below every limit.
  const std::string target = std::string(300, 'h') + "\r\n";
  std::string manyLines;
  for (int i = 10; i < 50; ++i) manyLines += "line " + std::to_string(i) + " of the appendix\r\n";
  struct LimitCase {
    const char* what;
    std::optional<std::string> appendix;
    std::size_t room;  // bytes the limit leaves behind the target
  };
  const std::vector<LimitCase> cases = {
      {"at the close", std::nullopt, 10},
      {"when the buffer fills", manyLines, 100},
      {"no room at all", std::nullopt, 0},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    Drive drive;
    if (c.appendix) drive.box.put("HOME/SIG.TXT", *c.appendix);
    drive.box.put("NOTE.TXT", target);
    const std::string added = c.appendix ? " \r\n" + *c.appendix + "-- MARK --\r\n" : kAdded;
    ASSERT_GT(added.size(), c.room);
    const RunResult result = drive.runUnder(
        "/usr/bin/prlimit", {"--fsize=" + std::to_string(target.size() + c.room), "--"});
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(isReports(result.output, {"Disk full"})) << result.output;
    EXPECT_EQ(drive.box.log(), kPreAndCompanion);
    EXPECT_EQ(drive.box.get("NOTE.TXT"), target);
  }
}

// A real file system that runs out of room, a small one mounted for the
// run with the rest of its room taken: the bytes the block got in are taken
// back and the target is as it was. Once there is room again, the next run
// adds exactly one block.
TEST(AppendFailureRun, DiskFullWhileAppending) {
  if (!haveTool("/usr/bin/unshare")) GTEST_SKIP() << "no unshare";
  std::string appendix;
  for (int i = 0; i < 40; ++i) appendix += std::string(200, static_cast<char>('a' + i)) + "\r\n";
  Settings settings;
  Drive drive(settings);
  drive.box.put("HOME/SIG.TXT", appendix);
  const std::string target = std::string(4088, 'h') + "\r\n";
  drive.box.put("seed.txt", target);
  drive.box.put("FULL/keep", "");
  const std::string full = "'" + drive.box.path("FULL") + "'";
  const std::string vrix = "'" + vrixBinary() + "' full/note.txt";
  const auto keep = [&](const char* name) {
    return "cp " + full + "/NOTE.TXT '" + drive.box.path(name) + "'; ";
  };
  const RunResult result =
      drive.runUnshared("mount -t tmpfs -o size=64k tmpfs " + full + " && cp seed.txt " + full +
                        "/NOTE.TXT || exit 99; cat /dev/zero > " + full + "/FILL 2>/dev/null; " +
                        vrix + "; status=$?; " + keep("after.txt") + "rm " + full + "/FILL; " +
                        vrix + " || exit 98; " + keep("again.txt") + "exit $status");
  if (result.status == kCannotMount) GTEST_SKIP() << "no tmpfs mount here";
  EXPECT_EQ(result.status, 255);
  EXPECT_TRUE(isReports(result.output, {"Disk full"})) << result.output;
  EXPECT_EQ(drive.box.log(),
            "pre:./FULL/NOTE.TXT\nkob:./FULL/NOTE.TXT\n"
            "pre:./FULL/NOTE.TXT\nkob:./FULL/NOTE.TXT\n");
  EXPECT_EQ(drive.box.get("after.txt"), target);
  EXPECT_EQ(drive.box.get("again.txt"), target + " \r\n" + appendix + "-- MARK --\r\n");
}

}  // namespace
}  // namespace vrix::support
