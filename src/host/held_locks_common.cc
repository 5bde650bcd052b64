#include "host/held_locks.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace vrix::host {
namespace {

std::string entryOf(const FileIdentity& identity) {
  return std::to_string(identity.volume) + ":" + std::to_string(identity.file);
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

std::vector<std::string>& ownEntries() {
  static std::vector<std::string> entries;
  return entries;
}

}  // namespace

bool heldByCaller(const FileIdentity& identity) {
  if (!identity.known) return false;
  const std::vector<std::string>& entries = inherited();
  return std::find(entries.begin(), entries.end(), entryOf(identity)) != entries.end();
}

void recordHeld(const FileIdentity& identity, bool held) {
  std::vector<std::string>& own = ownEntries();
  const std::string entry = entryOf(identity);
  own.erase(std::remove(own.begin(), own.end(), entry), own.end());
  if (held) own.push_back(entry);
}

std::string heldLocksValue() {
  std::string value;
  for (const std::vector<std::string>* list : {&inherited(), &std::as_const(ownEntries())}) {
    for (const std::string& entry : *list) {
      if (!value.empty()) value.push_back(';');
      value += entry;
    }
  }
  return value;
}

}  // namespace vrix::host
