#include "host/internal/held_locks.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "host/internal/process_ancestry.h"

namespace vrix::host {
namespace {

struct Entry {
  std::string_view key;
  ProcessStamp run;
};

// An entry as KEY:ID:START, or nothing for any other text.
std::optional<Entry> parsed(std::string_view text) {
  const std::size_t first = text.find(':');
  const std::size_t second = text.find(':', first == std::string_view::npos ? first : first + 1);
  if (first == 0 || first == std::string_view::npos || second == std::string_view::npos) {
    return std::nullopt;
  }
  Entry entry{text.substr(0, first), {}};
  const char* end = text.data() + text.size();
  const auto id = std::from_chars(text.data() + first + 1, text.data() + second, entry.run.id);
  const auto start = std::from_chars(text.data() + second + 1, end, entry.run.start);
  if (id.ptr != text.data() + second || id.ec != std::errc{} || start.ptr != end ||
      start.ec != std::errc{} || entry.run.id <= 0) {
    return std::nullopt;
  }
  return entry;
}

// The entries the callers handed on, read once.
const std::vector<std::string>& inherited() {
  static const std::vector<std::string> entries = [] {
    std::vector<std::string> found;
    const char* value = std::getenv(kHeldLocksVariable);
    std::string_view rest = value != nullptr ? value : "";
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find(';'), rest.size());
      if (end > 0) found.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end == rest.size() ? end : end + 1);
    }
    return found;
  }();
  return entries;
}

// The names of the locks this run stands on.
std::vector<std::string>& ownKeys() {
  static std::vector<std::string> keys;
  return keys;
}

}  // namespace

bool heldByCaller(const std::string& key, long long holder) {
  const std::vector<ProcessStamp> above = ancestors();
  // A live holder's id is its own: it is above when an ancestor has it,
  // and then it is the run this one would wait for, whatever the
  // environment says or leaves out.
  if (holder > 0) {
    return std::any_of(above.begin(), above.end(),
                       [&](const ProcessStamp& run) { return run.id == holder; });
  }
  return std::any_of(inherited().begin(), inherited().end(), [&](const std::string& text) {
    const std::optional<Entry> entry = parsed(text);
    return entry && entry->key == key &&
           std::find(above.begin(), above.end(), entry->run) != above.end();
  });
}

void recordHeld(const std::string& key, bool held) {
  std::vector<std::string>& own = ownKeys();
  own.erase(std::remove(own.begin(), own.end(), key), own.end());
  if (held) own.push_back(key);
}

std::string heldLocksValue() {
  std::string value;
  for (const std::string& entry : inherited()) {
    if (!value.empty()) value.push_back(';');
    value += entry;
  }
  if (ownKeys().empty()) return value;
  // Asked only when a command starts: a run that starts none never needs
  // its own start.
  static const ProcessStamp self = currentProcess();
  const std::string stamp = ":" + std::to_string(self.id) + ":" + std::to_string(self.start);
  for (const std::string& key : ownKeys()) {
    if (!value.empty()) value.push_back(';');
    value += key + stamp;
  }
  return value;
}

}  // namespace vrix::host
