// Processes by /proc/ID/stat: the parent's id is its fourth field and the
// start (clock ticks after the system's boot) its twenty-second, counted
// over a command name in parentheses that may hold blanks and parentheses
// itself. Where there is no /proc, no ancestor is known.
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/internal/process_ancestry.h"
#include "host/internal/whole_file.h"

namespace vrix::host {
namespace {

constexpr std::size_t kDeepestAncestry = 256;
// Fields counted from the third, the first after the command name.
constexpr std::size_t kParentField = 4 - 3;
constexpr std::size_t kStartField = 22 - 3;

struct StatLine {
  long long parent = 0;
  unsigned long long start = 0;
};

template <typename Number>
bool numberOf(std::string_view word, Number& number) {
  const auto read = std::from_chars(word.data(), word.data() + word.size(), number);
  return read.ec == std::errc{} && read.ptr == word.data() + word.size();
}

std::optional<StatLine> statOf(const std::string& process) {
  const std::optional<std::string> text = readWholeFile("/proc/" + process + "/stat");
  if (!text) return std::nullopt;
  const std::size_t name = text->rfind(')');
  if (name == std::string::npos) return std::nullopt;
  const std::vector<std::string_view> fields = wordsOf(std::string_view(*text).substr(name + 1));
  StatLine line;
  if (fields.size() <= kStartField || !numberOf(fields[kParentField], line.parent) ||
      !numberOf(fields[kStartField], line.start)) {
    return std::nullopt;
  }
  return line;
}

}  // namespace

ProcessStamp currentProcess() {
  const std::optional<StatLine> self = statOf("self");
  return ProcessStamp{static_cast<long long>(::getpid()), self ? self->start : 0};
}

std::vector<ProcessStamp> ancestors() {
  std::vector<ProcessStamp> found;
  long long process = ::getppid();
  while (process > 1 && found.size() < kDeepestAncestry) {
    const std::optional<StatLine> line = statOf(std::to_string(process));
    if (!line) break;
    found.push_back(ProcessStamp{process, line->start});
    process = line->parent;
  }
  return found;
}

}  // namespace vrix::host
