// The examples of the README and the manual page, run as a user would type
// them, so that none can go stale.
//
// An example is a block of the document marked as checked: in the README an
// indented code block after the line "<!-- checked example -->" (itself
// indented as far as the list item it stands in), in the
// manual page the lines between .EX and .EE after the line
// ".\" checked example". In a block, a line that starts with "$ " is a
// command, and a line that starts with "> " right after it goes on with it;
// the lines after that, up to the next command, are what it prints on
// standard output. The checked blocks of one document run in order in
// one shell, in a new empty directory that is also HOME, with the built
// vrix first on PATH and the callers' editors after it, as an installed
// copy has them beside it, and no VRIX_DRIVES, VRIX_TRACE or COMSPEC.
//
// A README block after the line "<!-- the file PATH -->" shows a file the
// project ships, PATH from the source tree's top, and must be that file.
// And every link between the documents leads to a file and a heading that
// are there.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/vrix_run.h"

namespace vrix::support {
namespace {

struct Command {
  std::string line;      // as typed, without "$ "
  std::string expected;  // its output, each line ended by a line feed
  std::size_t where;     // its line in the document, from 1
};

std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The manual page's escapes that its examples use.
std::string unescaped(std::string line) {
  const std::pair<const char*, const char*> escapes[] = {
      {"\\e", "\\"}, {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\&", ""}};
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    bool replaced = false;
    for (const auto& [from, to] : escapes) {
      if (line.compare(i, std::char_traits<char>::length(from), from) == 0) {
        out += to;
        i += std::char_traits<char>::length(from);
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(line[i++]);
  }
  return out;
}

void addLine(std::vector<Command>& commands, const std::string& line, std::size_t where) {
  if (line.rfind("$ ", 0) == 0) {
    commands.push_back(Command{line.substr(2), "", where});
  } else if (!commands.empty() && commands.back().expected.empty() &&
             (line == ">" || line.rfind("> ", 0) == 0)) {
    // A command that goes on over more lines, as the shell prompts for them.
    commands.back().line += "\n" + (line.size() > 2 ? line.substr(2) : std::string());
  } else if (!commands.empty()) {
    commands.back().expected += line + "\n";
  }
}

// A README block: the indented lines after a marker line.
struct Block {
  std::string marker;              // the marker line, its indent dropped
  std::vector<std::string> lines;  // the block's lines, its indent dropped
  std::size_t where;               // its first line in the document, from 1
};

std::vector<Block> readmeBlocks(const std::string& path) {
  const std::vector<std::string> lines = linesOf(path);
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The marker may be indented, to stand inside a list item.
    const std::size_t first = lines[i].find_first_not_of(' ');
    if (first == std::string::npos || lines[i].compare(first, 5, "<!-- ") != 0) continue;
    std::size_t at = i + 1;
    while (at < lines.size() && lines[at].empty()) ++at;
    // The block: its lines as indented as its first (inner blank lines kept).
    const std::size_t indent = at < lines.size() ? lines[at].find_first_not_of(' ') : 0;
    if (indent == std::string::npos || indent < 4) continue;
    const std::string margin(indent, ' ');
    std::size_t end = at;
    while (end < lines.size() && (lines[end].rfind(margin, 0) == 0 || lines[end].empty())) ++end;
    while (end > at && lines[end - 1].empty()) --end;
    Block block{lines[i].substr(first), {}, at + 1};
    for (std::size_t k = at; k < end; ++k) {
      block.lines.push_back(lines[k].empty() ? "" : lines[k].substr(indent));
    }
    blocks.push_back(block);
  }
  return blocks;
}

std::vector<Command> readmeExamples(const std::string& path) {
  std::vector<Command> commands;
  for (const Block& block : readmeBlocks(path)) {
    if (block.marker != "<!-- checked example -->") continue;
    for (std::size_t k = 0; k < block.lines.size(); ++k) {
      addLine(commands, block.lines[k], block.where + k);
    }
  }
  return commands;
}

std::vector<Command> manualExamples(const std::string& path) {
  const std::vector<std::string> lines = linesOf(path);
  std::vector<Command> commands;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] != ".\\\" checked example" || lines[i + 1] != ".EX") continue;
    for (std::size_t k = i + 2; k < lines.size() && lines[k] != ".EE"; ++k) {
      addLine(commands, unescaped(lines[k]), k + 1);
    }
  }
  return commands;
}

// Runs the commands in one shell and gives each one's output.
std::vector<std::string> runSession(const std::vector<Command>& commands) {
  TempDir home;
  std::string script = "cd \"" + home.path + "\" || exit 1\n";
  for (const Command& command : commands) script += "printf '\\036'\n" + command.line + "\n";
  writeFile(home / ".session", script);
  RunOptions options;
  options.program = "/bin/sh";
  options.args = {home / ".session"};
  const std::string binary = vrixBinary();
  options.env = {
      "PATH=" + binary.substr(0, binary.rfind('/')) + ":" VRIX_SOURCE_DIR "/callers:/usr/bin:/bin",
      "HOME=" + home.path, "LC_ALL=C"};
  options.cwd = home.path;
  const RunResult result = runProgram(options);
  std::vector<std::string> outputs;
  std::stringstream all(result.output);
  std::string piece;
  std::getline(all, piece, '\036');  // before the first command: nothing
  while (std::getline(all, piece, '\036')) outputs.push_back(piece);
  return outputs;
}

void checkSession(const std::string& document, const std::vector<Command>& commands) {
  ASSERT_FALSE(commands.empty()) << document << " has no checked example";
  const std::vector<std::string> outputs = runSession(commands);
  ASSERT_EQ(outputs.size(), commands.size()) << "the session stopped early";
  for (std::size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(outputs[i], commands[i].expected)
        << document << ":" << commands[i].where << ": $ " << commands[i].line;
  }
}

TEST(DocumentedExamples, TheReadmesRunAsShown) {
  checkSession("README.md", readmeExamples(VRIX_SOURCE_DIR "/README.md"));
}

TEST(DocumentedExamples, TheReadmeShowsTheShippedFilesAsTheyAre) {
  const std::string prefix = "<!-- the file ";
  int shown = 0;
  for (const Block& block : readmeBlocks(VRIX_SOURCE_DIR "/README.md")) {
    if (block.marker.rfind(prefix, 0) != 0) continue;
    const std::string file =
        block.marker.substr(prefix.size(), block.marker.size() - prefix.size() - 4);
    std::string text;
    for (const std::string& line : block.lines) text += line + "\n";
    EXPECT_EQ(text, readFile(VRIX_SOURCE_DIR "/" + file)) << "README.md:" << block.where;
    ++shown;
  }
  EXPECT_GT(shown, 0) << "README.md shows no shipped file";
}

// The anchors of a document's headings, made as the hosting site makes
// them: lower case, blanks as dashes, other punctuation dropped.
std::set<std::string> anchorsOf(const std::string& path) {
  std::set<std::string> anchors;
  for (const std::string& line : linesOf(path)) {
    const std::size_t text = line.find_first_not_of('#');
    if (text == 0 || text == std::string::npos || line[text] != ' ') continue;
    std::string anchor;
    for (const char c : line.substr(text + 1)) {
      const auto byte = static_cast<unsigned char>(c);
      if (std::isalnum(byte) != 0 || c == '-' || c == '_') {
        anchor += static_cast<char>(std::tolower(byte));
      } else if (c == ' ') {
        anchor += '-';
      }
    }
    anchors.insert(anchor);
  }
  return anchors;
}

TEST(DocumentedExamples, EveryLinkBetweenTheDocumentsLeadsSomewhere) {
  namespace fs = std::filesystem;
  const fs::path top = VRIX_SOURCE_DIR;
  const std::regex link(R"(\]\(([^)\s]+)\))");
  for (const char* document : {"README.md", "docs/host-choices.md", "docs/contributing.md"}) {
    const fs::path from = top / document;
    const std::string text = readFile(from.string());
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      const std::string target = (*it)[1];
      if (target.starts_with("http")) continue;
      const std::size_t hash = target.find('#');
      const fs::path file = hash == 0 ? from : from.parent_path() / target.substr(0, hash);
      ASSERT_TRUE(fs::exists(file)) << document << " links to " << target;
      if (hash == std::string::npos) continue;
      EXPECT_TRUE(anchorsOf(file.string()).contains(target.substr(hash + 1)))
          << document << " links to " << target;
    }
  }
}

TEST(DocumentedExamples, TheManualPagesRunAsShown) {
  checkSession("docs/vrix.1", manualExamples(VRIX_SOURCE_DIR "/docs/vrix.1"));
}

}  // namespace
}  // namespace vrix::support
