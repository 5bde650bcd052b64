#include "channels/canonical_name.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "channels/text_value.h"
#include "termination/error.h"

namespace vrix {
namespace {

constexpr std::array<std::string_view, 9> kDevicePrefixes{"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                          "LPT1", "LPT2", "LPT3", "PIPE"};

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
std::optional<Error> fittedComponent(std::string_view raw, std::string& fitted) {
  if (raw.front() == '.' || raw.front() == ' ') return Error::badFileName;
  // Made in place: an 8.3 name is at most twelve bytes.
  std::array<char, kBaseLength + 1 + kExtensionLength> made{};
  std::size_t size = 0;
  std::size_t baseCount = 0;
  std::size_t extensionCount = 0;
  bool inExtension = false;
  for (const char c : raw) {
    if (isForbidden(c)) return Error::badFileName;
    if (c == '.') {
      if (inExtension) return Error::badFileName;
      inExtension = true;
      made[size++] = '.';
      continue;
    }
    if (!inExtension) {
      if (baseCount < kBaseLength) {
        ++baseCount;
        made[size++] = foldToUpper(c);
        continue;
      }
      inExtension = true;
      made[size++] = '.';
    }
    if (extensionCount < kExtensionLength) {
      ++extensionCount;
      made[size++] = foldToUpper(c);
    }
  }
  fitted.assign(made.data(), size);
  return std::nullopt;
}

// Applies the components of `rest` to `name.components`. `rest` is empty or
// a run of components between single separators: an empty component
// (a doubled or a trailing separator) is a bad name.
std::optional<Error> applyComponents(std::string_view rest, CanonicalName& name) {
  if (rest.empty()) return std::nullopt;
  std::size_t start = 0;
  while (true) {
    const auto stop =
        std::find_if(rest.begin() + static_cast<std::ptrdiff_t>(start), rest.end(), isSeparator);
    const auto end = static_cast<std::size_t>(stop - rest.begin());
    const std::string_view raw = rest.substr(start, end - start);
    if (raw.empty()) return Error::badFileName;
    if (raw == "..") {
      if (name.components.empty()) return Error::badFileName;
      name.components.pop_back();
      name.exactCount = std::min(name.exactCount, name.components.size());
    } else if (raw != ".") {
      std::string fitted;
      if (const std::optional<Error> error = fittedComponent(raw, fitted)) return error;
      name.components.push_back(std::move(fitted));
    }
    if (end == rest.size()) return std::nullopt;
    start = end + 1;
  }
}

std::string textOf(const CanonicalName& name) {
  std::size_t size = 3;
  for (const std::string& component : name.components) size += component.size() + 1;
  std::string text;
  text.reserve(size);
  if (name.network) {
    text.append(2, '\\');
  } else {
    text.append(1, name.drive).append(1, ':').append(1, '\\');
  }
  bool first = true;
  for (const std::string& component : name.components) {
    if (!first) text.push_back('\\');
    first = false;
    const std::size_t at = text.size();
    text.append(component);
    for (std::size_t i = at; i < text.size(); ++i) text[i] = foldToUpper(text[i]);
  }
  return text;
}

std::optional<Error> makeCanonicalName(std::string_view given, const DriveView& drives,
                                       CanonicalName& name) {
  const std::string_view trimmed = withoutTrailingPadding(given);
  if (trimmed.empty()) return Error::badFileName;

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
    if (!drives.exists(name.drive)) return Error::deviceUnavailable;
    if (!rest.empty() && isSeparator(rest.front())) {
      rest.remove_prefix(1);
    } else {
      std::optional<std::vector<std::string>> current = drives.currentDirectory(name.drive);
      if (!current) return Error::deviceUnavailable;
      name.components = std::move(*current);
      name.exactCount = name.components.size();
    }
  }

  if (const std::optional<Error> error = applyComponents(rest, name)) return error;
  name.text = textOf(name);
  if (name.text.size() > kLongestName) return Error::badFileName;
  return std::nullopt;
}

}  // namespace

CanonicalName canonicalName(std::string_view given, const DriveView& drives) {
  CanonicalName name;
  if (const std::optional<Error> error = makeCanonicalName(given, drives, name)) {
    raiseError(*error);
  }
  return name;
}

std::optional<CanonicalName> canonicalNameIfValid(std::string_view given, const DriveView& drives) {
  CanonicalName name;
  if (makeCanonicalName(given, drives, name)) return std::nullopt;
  return name;
}

std::optional<std::string> devicePrefixOf(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return std::nullopt;
  std::string prefix;
  for (std::size_t i = 0; i < 4; ++i) prefix.push_back(foldToUpper(name[i]));
  for (std::string_view known : kDevicePrefixes) {
    if (prefix == known) return prefix;
  }
  return std::nullopt;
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
