#include "channels/canonical_name.h"

#include <algorithm>
#include <utility>

#include "channels/text_value.h"
#include "termination/error.h"

namespace vrix {
namespace {

constexpr int kBadFileName = 64;
constexpr int kDeviceUnavailable = 68;

constexpr std::size_t kLongestName = 129;
constexpr std::size_t kBaseLength = 8;
constexpr std::size_t kExtensionLength = 3;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Only ASCII letters fold; bytes from 0x80 up stay as they are.

bool isForbidden(char c) {
  if (static_cast<unsigned char>(c) < 0x20) return true;
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
    case '*':
    case '?': return true;
    default: return false;
  }
}

std::string_view withoutTrailingPadding(std::string_view name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.remove_suffix(1);
  return name;
}

// Turns one component of the given name (not "." or "..", not empty) into
// its upper-case 8.3 spelling. A ninth character of the base opens the
// extension as if a dot stood before it, so a dot after such a base is a
// second dot.
std::string fittedComponent(std::string_view raw) {
  if (raw.front() == '.' || raw.front() == ' ') raiseError(kBadFileName);
  std::string fitted;
  std::size_t baseCount = 0;
  std::size_t extensionCount = 0;
  bool inExtension = false;
  for (const char c : raw) {
    if (isForbidden(c)) raiseError(kBadFileName);
    if (c == '.') {
      if (inExtension) raiseError(kBadFileName);
      inExtension = true;
      fitted.push_back('.');
      continue;
    }
    if (!inExtension) {
      if (baseCount < kBaseLength) {
        ++baseCount;
        fitted.push_back(foldToUpper(c));
        continue;
      }
      inExtension = true;
      fitted.push_back('.');
    }
    if (extensionCount < kExtensionLength) {
      ++extensionCount;
      fitted.push_back(foldToUpper(c));
    }
  }
  return fitted;
}

// Applies the components of `rest` to `name.components`. `rest` is empty or
// a run of components between single separators: an empty component
// (a doubled or a trailing separator) is a bad name.
void applyComponents(std::string_view rest, CanonicalName& name) {
  if (rest.empty()) return;
  std::size_t start = 0;
  while (true) {
    const auto stop =
        std::find_if(rest.begin() + static_cast<std::ptrdiff_t>(start), rest.end(), isSeparator);
    const auto end = static_cast<std::size_t>(stop - rest.begin());
    const std::string_view raw = rest.substr(start, end - start);
    if (raw.empty()) raiseError(kBadFileName);
    if (raw == "..") {
      if (name.components.empty()) raiseError(kBadFileName);
      name.components.pop_back();
      name.exactCount = std::min(name.exactCount, name.components.size());
    } else if (raw != ".") {
      name.components.push_back(fittedComponent(raw));
    }
    if (end == rest.size()) return;
    start = end + 1;
  }
}

std::string textOf(const CanonicalName& name) {
  std::string text = name.network ? std::string{"\\\\"} : std::string{name.drive, ':', '\\'};
  bool first = true;
  for (const std::string& component : name.components) {
    if (!first) text.push_back('\\');
    first = false;
    for (const char c : component) text.push_back(foldToUpper(c));
  }
  return text;
}

}  // namespace

CanonicalName canonicalName(std::string_view given, const DriveView& drives) {
  const std::string_view trimmed = withoutTrailingPadding(given);
  if (trimmed.empty()) raiseError(kBadFileName);

  CanonicalName name;
  std::string_view rest;
  if (trimmed.starts_with("\\\\") || trimmed.starts_with("//")) {
    name.network = true;
    rest = trimmed.substr(2);
  } else {
    if (trimmed.size() >= 2 && trimmed[1] == ':') {
      name.drive = foldToUpper(trimmed[0]);
      rest = trimmed.substr(2);
    } else {
      name.drive = foldToUpper(drives.currentDrive);
      rest = trimmed;
    }
    if (!drives.exists(name.drive)) raiseError(kDeviceUnavailable);
    if (!rest.empty() && isSeparator(rest.front())) {
      rest.remove_prefix(1);
    } else {
      std::optional<std::vector<std::string>> current = drives.currentDirectory(name.drive);
      if (!current) raiseError(kDeviceUnavailable);
      name.components = std::move(*current);
      name.exactCount = name.components.size();
    }
  }

  applyComponents(rest, name);
  name.text = textOf(name);
  if (name.text.size() > kLongestName) raiseError(kBadFileName);
  return name;
}

ReservedDevice reservedDeviceOf(const CanonicalName& name) {
  // A name made only of current-directory components is that directory,
  // not a file within it.
  if (name.components.size() <= name.exactCount) return ReservedDevice::none;
  const std::string& last = name.components.back();
  std::string base;
  for (const char c : last.substr(0, last.find('.'))) base.push_back(foldToUpper(c));
  if (base == "NUL") return ReservedDevice::null;
  if (base == "CON") return ReservedDevice::console;
  return ReservedDevice::none;
}

}  // namespace vrix
