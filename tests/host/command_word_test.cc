// A word of a command read back by the real interpreter (/bin/sh here,
// the system's cmd.exe on Windows) and by the argument rules of the program
// it starts: each name is built into a command, the command is run, and
// the arguments that a program of the tests' own receives are compared
// with the name. That program is a script here and the tests' companion
// program on Windows, which logs its arguments as the C runtime and as the
// system's own rules read them.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/command_word.h"
#include "host/host.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include "host/internal/text_windows.h"
#endif

namespace vrix::host {
namespace {

using support::readFile;
using support::TempDir;
using support::writeFile;

// Names every host carries whole: blanks, the interpreters' operators and
// escapes, percent signs where a variable's name could be read, a backslash
// just before a quote the word puts in, and characters beyond ASCII.
// UTF-8 here; on Windows they reach the program as the host's characters.
const std::vector<std::string>& names() {
  static const std::vector<std::string> table = {
      "NOTE.TXT",
      "",
      "a b.txt",
      "  two  blanks ",
      "R&D",
      "a|b<c>d",
      "x^y",
      "(x) y",
      "a;b,c=d",
      "@home",
      "50%OS%.txt",
      "%OS%",
      "100%",
      "%1.txt",
      "a%%b",
      "!OS!",
      ".\\%1.txt",
      "end\\",
      "two\\\\%x\\\\",
      "a\"b&c",
      "\\\"&x",
      "tab\there",
      "it's",
      "$HOME `id` *",
      "~x #y",
      "caf\xC3\xA9",
      "\xD0\x96\xD1\x83\xD0\xBA.txt",  // Cyrillic, outside every OEM code page of Latin script
  };
  return table;
}

// The bytes the program holds for a name given in UTF-8.
std::string bytesOfName(const std::string& utf8) {
#ifdef _WIN32
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return bytesOf(wide);
#else
  return utf8;
#endif
}

// What the tests' program saw: the file it was started from and its
// arguments after its own name, by each argument rule of the host.
struct Seen {
  bool ran = false;
  std::string program;
  std::vector<std::string> arguments;  // the C runtime's, or the shell's
#ifdef _WIN32
  std::vector<std::string> systemArguments;  // CommandLineToArgvW's
#endif
};

class CommandWord : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    SetEnvironmentVariableA("VRIX_COMPANION_LOG", (dir / "COMPANION.LOG").c_str());
    SetEnvironmentVariableA("VRIX_COMPANION_ARGS", log().c_str());
#endif
  }
  void TearDown() override {
#ifdef _WIN32
    SetEnvironmentVariableA("VRIX_COMPANION_LOG", nullptr);
    SetEnvironmentVariableA("VRIX_COMPANION_ARGS", nullptr);
#endif
  }

  [[nodiscard]] std::string log() const { return dir / "ARGS.LOG"; }

  // The tests' program placed at `path` (its directory made first).
  void placeProgram(const std::string& path) const {
#ifdef _WIN32
    // The program's bytes for a name, not the system's narrow text.
    const std::filesystem::path file(wideOf(path));
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(CopyFileW(wideOf(VRIX_COMPANION).c_str(), file.c_str(), FALSE)) << path;
#else
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Its own path as the shell started it, then each argument, each
    // ended by a NUL byte, so that any byte of a name comes back.
    writeFile(path, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + log() + "'\n");
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
#endif
  }

  // Runs `command` through the host's interpreter and reads back what the
  // program saw.
  [[nodiscard]] Seen run(const std::string& command) const {
    std::filesystem::remove(log());
#ifdef _WIN32
    const std::string interpreter = commandInterpreter();
#else
    const std::string interpreter = "/bin/sh";
#endif
    EXPECT_TRUE(runInterpreter(interpreter, command).ok()) << command;
    Seen seen;
    if (!support::exists(log())) return seen;
    seen.ran = true;
    const std::string text = readFile(log());
#ifdef _WIN32
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      const std::size_t colon = line.find(':');
      const std::string kind = line.substr(0, colon);
      const std::string value = line.substr(colon + 1);
      if (kind == "module") seen.program = value;
      if (kind == "runtime") seen.arguments.push_back(value);
      if (kind == "system") seen.systemArguments.push_back(value);
    }
#else
    std::vector<std::string> items;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\0', at);
      items.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    if (!items.empty()) {
      seen.program = items.front();
      seen.arguments.assign(items.begin() + 1, items.end());
    }
#endif
    return seen;
  }

  [[nodiscard]] std::string programPath(const std::string& directory) const {
#ifdef _WIN32
    return dir / (directory + "\\KOB.EXE");
#else
    return dir / (directory + "/kob.exe");
#endif
  }

  TempDir dir;
};

TEST_F(CommandWord, EveryNameReachesTheProgramsArgumentsWhole) {
  const std::string program = programPath("bin");
  placeProgram(program);
  std::string all = commandWord(program);
  std::vector<std::string> expected;
  for (const std::string& name : names()) {
    SCOPED_TRACE(name);
    const std::string word = commandWord(bytesOfName(name));
    all += " " + word;
    expected.push_back(name);
    const Seen seen = run(commandWord(program) + " " + word);
    ASSERT_TRUE(seen.ran) << word;
    EXPECT_EQ(seen.arguments, std::vector<std::string>{name}) << word;
#ifdef _WIN32
    EXPECT_EQ(seen.systemArguments, std::vector<std::string>{name}) << word;
#endif
  }
  // Side by side in one command, no word reaches into the next: a percent
  // sign in one and another in the next never enclose a variable's name.
  const Seen seen = run(all);
  EXPECT_EQ(seen.arguments, expected) << all;
#ifdef _WIN32
  EXPECT_EQ(seen.systemArguments, expected) << all;
#endif
}

// The program a command starts, named by a path through directories whose
// names hold what the interpreter would read otherwise, and given a word
// that needs quoting as well; then the same program named as a user writes
// it in a pre-command, in double quotes of its own.
TEST_F(CommandWord, ProgramsAreStartedByTheirPathWhateverItHolds) {
  const std::vector<std::string> directories = {
      "MY VRIX", "R&D", "50%OS%", "x^y (1)", "!a!", "a;b,c=d", "@at", "\xD0\x96\xD1\x83\xD0\xBA",
  };
  const std::string argument = "a b&c%OS%";
  for (const std::string& directory : directories) {
    SCOPED_TRACE(directory);
    const std::string program = programPath(bytesOfName(directory));
    placeProgram(program);
    const std::string utf8Program = programPath(directory);
    const std::string target = commandWord(bytesOfName(argument));

    Seen seen = run(commandWord(program) + " " + target);
    ASSERT_TRUE(seen.ran) << commandWord(program);
    EXPECT_EQ(seen.program, utf8Program);
    EXPECT_EQ(seen.arguments, std::vector<std::string>{argument});
#ifdef _WIN32
    // The system's rules read a program's own name up to the quote after
    // the one it begins with: a percent sign in the program's path, which
    // stands outside the quotes, leaves the rest of the path to them as one
    // more argument. The C runtime's rules read it whole.
    if (directory.find('%') == std::string::npos) {
      EXPECT_EQ(seen.systemArguments, std::vector<std::string>{argument});
    }
#endif

    if (directory.find_first_of("%$`\\\"") != std::string::npos) continue;
    seen = run("\"" + program + "\" " + target);
    ASSERT_TRUE(seen.ran) << "\"" + program + "\"";
    EXPECT_EQ(seen.arguments, std::vector<std::string>{argument});
  }
}

}  // namespace
}  // namespace vrix::host
