// Locator and settings files that are not what they should be: each run
// ends with a numbered error (or, where the bytes still make sense, on the
// normal path), never with a crash or a hang, and leaves the drive as it
// was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace vrix::support {
namespace {

std::map<std::string, std::string> listing(const Sandbox& box) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(box.drive.path)) {
    const std::string name = std::filesystem::relative(entry.path(), box.drive.path).string();
    entries[name] = entry.is_regular_file() ? readFile(entry.path().string()) : "<dir>";
  }
  return entries;
}

// Bytes of every value, the same in every run (the engine's output is fixed
// by the standard for a given seed).
std::string noise(unsigned seed, std::size_t count) {
  std::mt19937 engine(seed);
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(engine() & 0xFF));
  return bytes;
}

struct Case {
  std::string what;
  std::string bytes;
  std::string message;  // of the report; empty for a run that ends normally
};

void expectRun(const Sandbox& box, const Case& c) {
  SCOPED_TRACE(c.what);
  const auto before = listing(box);
  const RunResult result = runProgram(box.options({"note.txt"}));
  ASSERT_TRUE(result.status == 0 || result.status == 255) << "status " << result.status;
  if (c.message.empty()) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
  } else {
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(isReports(result.output, {c.message})) << testing::PrintToString(result.output);
  }
  EXPECT_EQ(listing(box), before);
  EXPECT_EQ(result.errors, "");
}

class BadInput : public testing::Test {
 protected:
  void SetUp() override {
    // A good run would end right after the settings, so whatever runs on
    // from bad bytes shows as a change of the drive.
    Settings settings;
    settings.skipSwitch = "1";
    box.setUp(settings);
  }
  Sandbox box;
};

TEST_F(BadInput, Locator) {
  const std::vector<Case> cases = {
      {"empty", "", "Input past end of file"},
      {"blanks only", "    ", "Input past end of file"},
      {"cut short", "HO", "File not found"},
      {"NUL bytes", std::string(4096, '\0'), "File not found"},  // the root holds no settings
      {"end-of-file mark first", "\x1aHOME/\r\n", "Input past end of file"},
      {"no line end", "HOME/", ""},
      {"one field of 40,000 bytes", std::string(40000, 'H') + "\r\n", "Illegal function call"},
      {"one line of 40,000 bytes", "HOME/," + std::string(40000, 'H'), ""},
      // Its first field is a home prefix that no name rule takes.
      {"binary, seed 1", noise(1, 512), "Bad file name"},
      {"binary, seed 2", noise(2, 4096), "Bad file name"},
      {"binary, seed 3", noise(3, 64), "Bad file name"},
  };
  for (const Case& c : cases) {
    box.put("vrix.cfg", c.bytes);
    expectRun(box, c);
  }
}

TEST_F(BadInput, Settings) {
  std::string fiveFields;
  for (int i = 0; i < 5; ++i) fiveFields += "x\r\n";
  std::string elevenOnOneLine;
  for (int i = 0; i < 11; ++i) elevenOnOneLine += i == 7 ? "1," : "x,";
  const std::vector<Case> cases = {
      {"empty", "", "Input past end of file"},
      {"five fields", fiveFields, "Input past end of file"},
      {"NUL bytes", std::string(4096, '\0'), "Input past end of file"},
      {"no line ends, no commas", "one two three four five six seven 1 nine ten eleven",
       "Input past end of file"},
      {"no line end, commas", elevenOnOneLine, ""},
      {"one field of 40,000 bytes", "x\r\nx\r\n" + std::string(40000, 's') + "\r\n",
       "Illegal function call"},
      {"a quoted field of 40,000 bytes", "\"" + std::string(40000, 's') + "\"\r\n",
       "Illegal function call"},
      // Too few field ends among them for eleven fields.
      {"binary, seed 1", noise(1, 512), "Input past end of file"},
      {"binary, seed 2", noise(2, 4096), "Input past end of file"},
      {"binary, seed 3", noise(3, 64), "Input past end of file"},
  };
  for (const Case& c : cases) {
    box.put("HOME/config.kob", c.bytes);
    expectRun(box, c);
  }
}

}  // namespace
}  // namespace vrix::support
