// Whole runs of the built program on generated, malformed input files: the
// locator, the settings, the appendix and the target, each made binary,
// NUL-filled, CR-only, LF-only, 40,000-byte fields, unbalanced quotes or
// 0x1A everywhere. Whatever the bytes, a run ends with status 0 or 255,
// writes one well-formed report when it fails and nothing otherwise, and
// writes nowhere but on its drive.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/sandbox.h"
#include "termination/error.h"

namespace vrix::support {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLongestCommand = 124;

std::set<std::string> listing(const std::string& directory) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A sandbox whose drive is the only entry of a directory of its own, so
// that anything a run writes beside its drive shows up there. Commands go
// to an interpreter that only notes their lengths: the settings under test
// hold arbitrary bytes, and none of them may run as a shell command.
struct Drive {
  TempDir world;
  Sandbox box;

  Drive() {
    fs::remove(box.drive.path);  // the empty directory the sandbox made
    box.drive.path = world / "C";
    fs::create_directory(box.drive.path);
    box.setUp();
    box.put("NOTE.TXT", "Dear all,\r\nsee below.\r\n");
    box.put("SHELL.SH",
            "#!/bin/sh\nprintf '%s\\n' \"${#2}\" >> '" + box.path("commands.log") + "'\n");
    fs::permissions(box.path("SHELL.SH"), fs::perms::owner_all);
  }

  RunResult run(const std::vector<std::string>& args) const {
    RunOptions options = box.options(args);
    options.env.push_back("COMSPEC=" + box.path("SHELL.SH"));
    return runProgram(options);
  }
};

// Whether `output` is exactly one report, of a message the error table has.
bool isOneReport(const std::string& output) {
  const std::string middle = " in module VRIX     at address ";
  const std::size_t end = output.find(middle);
  if (!output.starts_with("\r\n") || end == std::string::npos) return false;
  const std::string message = output.substr(2, end - 2);
  bool known = false;
  for (int number = 1; number <= 255 && !known; ++number) known = errorMessage(number) == message;
  return known && isReports(output, {message});
}

// Checks one run against what every run promises, whatever its input.
void expectOrderlyEnd(const Drive& drive, const RunResult& result, std::size_t targetBefore) {
  ASSERT_TRUE(result.status == 0 || result.status == 255)
      << "status " << result.status << " (-1: killed as hung)";
  EXPECT_EQ(result.errors, "");
  if (result.status == 0) {
    EXPECT_EQ(result.output, "");
  } else {
    EXPECT_TRUE(isOneReport(result.output)) << testing::PrintToString(result.output);
  }
  EXPECT_EQ(listing(drive.world.path), std::set<std::string>{"C"});
  EXPECT_GE(drive.box.get("NOTE.TXT").size(), targetBefore) << "the target got shorter";
  if (drive.box.exists("commands.log")) {
    std::istringstream lengths(drive.box.get("commands.log"));
    for (std::size_t length = 0; lengths >> length;) {
      EXPECT_LE(length, kLongestCommand) << "a command over the limit was run";
    }
  }
}

std::string randomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(engine() & 0xFF));
  return bytes;
}

std::string replacedAll(const std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t found = text.find(from); found != std::string::npos;
       found = text.find(from, at)) {
    out.append(text, at, found - at);
    out.append(to);
    at = found + from.size();
  }
  out.append(text, at, std::string::npos);
  return out;
}

// `insert` put at the start of every line of `text`.
std::string atLineStarts(const std::string& text, const std::string& insert) {
  std::string out = insert;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\n' && i + 1 < text.size()) out += insert;
  }
  return out;
}

// A way of spoiling a file, made from its well-formed content.
struct Spoiling {
  const char* name;
  std::function<std::string(const std::string& content, std::uint32_t seed)> make;
};

const std::vector<Spoiling>& spoilings() {
  static const std::vector<Spoiling> all = {
      {"binary", [](const std::string&, std::uint32_t seed) { return randomBytes(3000, seed); }},
      {"NUL-filled", [](const std::string&, std::uint32_t) { return std::string(3000, '\0'); }},
      {"CR-only", [](const std::string& content,
                     std::uint32_t) { return replacedAll(content, "\r\n", "\r"); }},
      {"LF-only", [](const std::string& content,
                     std::uint32_t) { return replacedAll(content, "\r\n", "\n"); }},
      {"40,000-byte fields",
       [](const std::string& content, std::uint32_t) {
         return atLineStarts(content, std::string(40000, 'W'));
       }},
      {"unbalanced quotes",
       [](const std::string& content, std::uint32_t) { return atLineStarts(content, "\""); }},
      {"0x1A everywhere",
       [](const std::string& content, std::uint32_t) {
         std::string out;
         for (const char c : content) out += std::string{c, '\x1a'};
         return out;
       }},
  };
  return all;
}

struct Slot {
  const char* name;
  const char* file;
  std::vector<std::string> args;
};

const std::vector<Slot> kSlots = {
    {"locator", "vrix.cfg", {"note.txt"}},         {"locator, no target named", "vrix.cfg", {}},
    {"settings", "HOME/config.kob", {"note.txt"}}, {"appendix", "HOME/SIG.TXT", {"note.txt"}},
    {"target", "NOTE.TXT", {"note.txt"}},
};

TEST(GeneratedInput, EachFileSpoiledInEachWay) {
  const std::set<std::string> cwdBefore = listing(fs::current_path().string());
  std::uint32_t seed = 1;
  for (const Slot& slot : kSlots) {
    for (const Spoiling& spoiling : spoilings()) {
      SCOPED_TRACE(std::string(slot.name) + ", " + spoiling.name);
      Drive drive;
      drive.box.put(slot.file, spoiling.make(drive.box.get(slot.file), seed++));
      const std::size_t targetBefore = drive.box.get("NOTE.TXT").size();
      expectOrderlyEnd(drive, drive.run(slot.args), targetBefore);
    }
  }
  EXPECT_EQ(listing(fs::current_path().string()), cwdBefore);
}

// Every file spoiled at once, each in a way drawn from a fixed seed.
TEST(GeneratedInput, EveryFileSpoiledAtOnce) {
  const std::set<std::string> cwdBefore = listing(fs::current_path().string());
  std::mt19937 draw(20240601);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Drive drive;
    std::string chosen;
    for (const char* file : {"vrix.cfg", "HOME/config.kob", "HOME/SIG.TXT", "NOTE.TXT"}) {
      const Spoiling& spoiling = spoilings()[draw() % spoilings().size()];
      chosen += std::string(file) + ": " + spoiling.name + "; ";
      drive.box.put(file, spoiling.make(drive.box.get(file), static_cast<std::uint32_t>(draw())));
    }
    SCOPED_TRACE(chosen);
    const std::size_t targetBefore = drive.box.get("NOTE.TXT").size();
    expectOrderlyEnd(drive, drive.run({"note.txt"}), targetBefore);
  }
  EXPECT_EQ(listing(fs::current_path().string()), cwdBefore);
}

}  // namespace
}  // namespace vrix::support
