// --help and --version answer on standard output without reading, creating
// or running anything, and only as the whole command line: any other tail,
// one that merely starts like them included, names a target as ever.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace vrix::support {
namespace {

// Every entry below the drive with its size and time of last change, so a
// run that created, wrote or removed anything shows.
std::map<std::string, std::string> listing(const Sandbox& box) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(box.drive.path)) {
    const std::string size = entry.is_regular_file() ? std::to_string(entry.file_size()) : "dir";
    entries[entry.path().string()] =
        size + " " + std::to_string(entry.last_write_time().time_since_epoch().count());
  }
  return entries;
}

struct Request {
  const char* name;
  std::vector<std::string> args;
  bool help;  // else the version
};

void PrintTo(const Request& request, std::ostream* out) { *out << request.name; }

class Answered : public ::testing::TestWithParam<Request> {};

TEST_P(Answered, OnStandardOutputTouchingNothing) {
  const Request& request = GetParam();
  Sandbox box;
  box.setUp();
  box.put("NOTE.TXT", "Hello\r\n");
  RunOptions options = box.options(request.args);
  options.env.push_back("VRIX_TRACE=" + box.path("trace.log"));
  const auto before = listing(box);
  const RunResult run = runProgram(options);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  if (request.help) {
    EXPECT_EQ(run.output.rfind("Usage: vrix [TARGET]\n", 0), 0u) << run.output;
    for (const char* topic :
         {"--version", "\\vrix.cfg", "config.kob", "KOB.EXE", "kob.exe", "VRIX_DRIVES",
          "VRIX_TRACE", "COMSPEC", "vrix(1)", "share/doc/vrix"}) {
      EXPECT_NE(run.output.find(topic), std::string::npos) << "the usage lacks " << topic;
    }
    EXPECT_EQ(run.output.back(), '\n');
  } else {
    EXPECT_EQ(run.output, "vrix " VRIX_VERSION "\n");
  }
  // No target, trace or log file appeared and none changed: no command ran.
  EXPECT_EQ(listing(box), before);

  // Nothing is read either: without a locator, and with a drive map that
  // would end any other run with an error, the answer is the same.
  Sandbox bare;
  RunOptions unset = bare.options(request.args);
  unset.env = {"PATH=/usr/bin:/bin", "VRIX_DRIVES=C=relative"};
  const RunResult bareRun = runProgram(unset);
  EXPECT_EQ(bareRun.status, 0);
  EXPECT_EQ(bareRun.output, run.output);
  EXPECT_TRUE(listing(bare).empty());
}

INSTANTIATE_TEST_SUITE_P(Tails, Answered,
                         ::testing::Values(Request{"Help", {"--help"}, true},
                                           Request{"Version", {"--version"}, false},
                                           // Blanks around the tail never count, as for a target.
                                           Request{"BlanksAround", {" --version "}, false}),
                         [](const ::testing::TestParamInfo<Request>& param) {
                           return std::string(param.param.name);
                         });

struct Name {
  const char* name;
  std::vector<std::string> args;
  std::string file;  // as it is created in the drive, and the commands get it
};

void PrintTo(const Name& name, std::ostream* out) { *out << name.name; }

class StillAName : public ::testing::TestWithParam<Name> {};

TEST_P(StillAName, AndTheRunWorksOnIt) {
  const Name& name = GetParam();
  Sandbox box;
  box.setUp();
  const RunResult run = runProgram(box.options(name.args));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "");
  // Behind "./", so that no command takes the name for an option.
  EXPECT_EQ(box.log(), "pre:./" + name.file + "\nkob:./" + name.file + "\n");
  ASSERT_TRUE(box.exists(name.file));
  EXPECT_EQ(box.get(name.file), " \r\nRegards,\r\nSomeone\r\n-- MARK --\r\n");
}

INSTANTIATE_TEST_SUITE_P(Tails, StillAName,
                         ::testing::Values(
                             // The word must match byte for byte, before the tail is folded.
                             Name{"UpperCase", {"--HELP"}, "--HELP"},
                             Name{"MixedCase", {"--Version"}, "--VERSIO.N"},
                             Name{"Longer", {"--helpx"}, "--HELPX"},
                             Name{"FollowedByMore", {"--help", "extra"}, "--HELP E.XTR"},
                             Name{"BothWords", {"--version", "--help"}, "--VERSIO.N -"},
                             Name{"ShortOption", {"-h"}, "-H"},
                             // A file of that very name, by a path that is not only the word.
                             Name{"ThroughTheDirectory", {".\\--help"}, "--HELP"}),
                         [](const ::testing::TestParamInfo<Name>& param) {
                           return std::string(param.param.name);
                         });

TEST(Version, IsTheFirstLineOfATrace) {
  Sandbox box;
  box.setUp();
  box.put("NOTE.TXT", "Hello\r\n");
  RunOptions options = box.options({"note.txt"});
  options.env.push_back("VRIX_TRACE=" + box.path("trace.log"));
  ASSERT_EQ(runProgram(options).status, 0);
  const std::string trace = box.get("trace.log");
  EXPECT_EQ(trace.substr(0, trace.find('\n') + 1), "vrix " VRIX_VERSION "\n") << trace;
}

}  // namespace
}  // namespace vrix::support
