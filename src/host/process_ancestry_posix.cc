// Processes by /proc/ID/stat: the parent's id is its fourth field and the
// start (clock ticks after the system's boot) its twenty-second, counted
// over a command name in parentheses that may hold blanks and parentheses
// itself. Where there is no /proc, no ancestor is known.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "host/process_ancestry.h"

namespace vrix::host {
namespace {

constexpr std::size_t kDeepestAncestry = 256;

struct StatLine {
  long long parent = 0;
  unsigned long long start = 0;
};

std::optional<StatLine> statOf(const std::string& process) {
  std::ifstream file("/proc/" + process + "/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t name = text.rfind(')');
  if (name == std::string::npos) return std::nullopt;
  // Fields from the third on: state, parent, ..., start as the twentieth.
  std::istringstream fields(text.substr(name + 1));
  std::string state;
  StatLine line;
  fields >> state >> line.parent;
  std::string skipped;
  for (int field = 5; field < 22 && fields; ++field) fields >> skipped;
  fields >> line.start;
  if (!fields) return std::nullopt;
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
