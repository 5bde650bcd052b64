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

constexpr std::size_t kKeyDigits = 16;

struct Entry {
  std::string text;
  std::string_view key;  // within text
  ProcessStamp run;
};

bool isKey(std::string_view text) {
  return text.size() == kKeyDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool isDecimal(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An entry as KEY:ID:START, or nothing for any other text.
std::optional<Entry> parsed(std::string_view text) {
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view key = text.substr(0, first);
  const std::string_view id = text.substr(first + 1, second - first - 1);
  const std::string_view start = text.substr(second + 1);
  if (!isKey(key) || !isDecimal(id) || !isDecimal(start)) return std::nullopt;
  Entry entry;
  const auto readId = std::from_chars(id.data(), id.data() + id.size(), entry.run.id);
  const auto readStart =
      std::from_chars(start.data(), start.data() + start.size(), entry.run.start);
  if (readId.ec != std::errc{} || readStart.ec != std::errc{} || entry.run.id <= 0) {
    return std::nullopt;
  }
  entry.text = std::string(text);
  entry.key = std::string_view(entry.text).substr(0, first);
  return entry;
}

// The entries the callers handed on, as written, read once.
const std::vector<std::string_view>& handedOn() {
  static const std::vector<std::string_view> entries = [] {
    std::vector<std::string_view> found;
    const char* value = std::getenv(kHeldLocksVariable);
    std::string_view rest = value != nullptr ? value : "";
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find(';'), rest.size());
      if (end > 0) found.push_back(rest.substr(0, end));
      rest.remove_prefix(end == rest.size() ? end : end + 1);
    }
    return found;
  }();
  return entries;
}

// This process's ancestors, asked for once and only when needed.
const std::vector<ProcessStamp>& ancestorsOnce() {
  static const std::vector<ProcessStamp> found = ancestors();
  return found;
}

// The entries handed on that are well formed and name a live ancestor,
// each once, in the order given: nothing is asked of the host when none
// was handed on.
const std::vector<Entry>& liveEntries() {
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> kept;
    for (const std::string_view text : handedOn()) {
      std::optional<Entry> entry = parsed(text);
      if (!entry) continue;
      const std::vector<ProcessStamp>& above = ancestorsOnce();
      if (std::find(above.begin(), above.end(), entry->run) == above.end()) continue;
      const bool seen = std::any_of(kept.begin(), kept.end(),
                                    [&](const Entry& other) { return other.text == entry->text; });
      if (!seen) kept.push_back(std::move(*entry));
    }
    return kept;
  }();
  return entries;
}

// The names of the locks this run stands on.
std::vector<std::string>& ownKeys() {
  static std::vector<std::string> keys;
  return keys;
}

}  // namespace

bool heldByCaller(const std::string& key, const std::function<Holding(long long)>& holds) {
  // A holder the host names is the run this one would wait for when it
  // is an ancestor, whatever the environment says or leaves out.
  if (holds) {
    const std::vector<ProcessStamp>& above = ancestorsOnce();
    if (std::any_of(above.begin(), above.end(),
                    [&](const ProcessStamp& run) { return holds(run.id) == Holding::holds; })) {
      return true;
    }
  }
  const bool named = std::any_of(handedOn().begin(), handedOn().end(), [&](std::string_view text) {
    return text.substr(0, text.find(':')) == key;
  });
  if (!named) return false;
  // An entry speaks for a run above only where the host cannot tell.
  return std::any_of(liveEntries().begin(), liveEntries().end(), [&](const Entry& entry) {
    return entry.key == key && (!holds || holds(entry.run.id) == Holding::cannotTell);
  });
}

void recordHeld(const std::string& key, bool held) {
  std::vector<std::string>& own = ownKeys();
  own.erase(std::remove(own.begin(), own.end(), key), own.end());
  if (held) own.push_back(key);
}

std::string heldLocksValue() {
  std::vector<std::string> items;
  if (!handedOn().empty()) {
    for (const Entry& entry : liveEntries()) items.push_back(entry.text);
  }
  if (!ownKeys().empty()) {
    // Asked only when a command starts: a run that starts none never needs
    // its own start.
    static const ProcessStamp self = currentProcess();
    const std::string stamp = ":" + std::to_string(self.id) + ":" + std::to_string(self.start);
    for (const std::string& key : ownKeys()) items.push_back(key + stamp);
  }
  // The nearest runs count the most: the farthest entries go first when
  // the value would be too long. This run's own come last, and stay.
  std::size_t first = 0;
  std::size_t length = 0;
  for (const std::string& item : items) length += item.size() + 1;
  while (first < items.size() && length > kMostHeldLocksValue + 1) {
    length -= items[first].size() + 1;
    ++first;
  }
  std::string value;
  for (std::size_t i = first; i < items.size(); ++i) {
    if (!value.empty()) value.push_back(';');
    value += items[i];
  }
  return value;
}

}  // namespace vrix::host
