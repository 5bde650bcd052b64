// Canonical names of arbitrary names under arbitrary drives and current
// directories, each result held to the shape every canonical name has.
//
// Input: one byte choosing the current drive (C, D, A or Z) and whether
// current directories can be had, one byte whose set bits remove drives
// (bit i for the letters i, i+8, i+16 and i+24 from A), one byte for the
// length of the current directory's part, that part (its components
// separated by '/', as the host spells them), then the name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channels/canonical_name.h"
#include "fuzz_drive.h"
#include "termination/error.h"

namespace vrix::fuzz {
namespace {

constexpr std::size_t kLongest = 129;

bool isLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isSeparator(char c) { return c == '\\' || c == '/'; }
char upper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

bool isForbidden(char c) {
  return static_cast<unsigned char>(c) < 0x20 ||
         std::string_view("\"+,:;<=>[]|*?").find(c) != std::string_view::npos;
}

// A component the name rules produce: upper case, 8.3, one dot at most,
// none of the forbidden bytes, not beginning with a dot or a blank.
bool isFitted(const std::string& c) {
  if (c.empty() || c[0] == '.' || c[0] == ' ') return false;
  for (const char b : c) {
    if (isForbidden(b) || isSeparator(b) || isLower(b)) return false;
  }
  const std::size_t dot = c.find('.');
  if (dot == std::string::npos) return c.size() <= 8;
  return dot <= 8 && c.find('.', dot + 1) == std::string::npos && c.size() - dot - 1 <= 3;
}

std::vector<std::string> componentsOf(std::string_view part) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= part.size()) {
    const std::size_t stop = std::min(part.find('/', start), part.size());
    if (stop > start) components.emplace_back(part.substr(start, stop - start));
    start = stop + 1;
  }
  return components;
}

struct Views {
  DriveView drives;
  bool refused = false;  // some drive or current directory was refused
};

}  // namespace
}  // namespace vrix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vrix::fuzz;
  using vrix::CanonicalName;
  if (size < 3) return 0;
  const std::uint8_t choice = data[0];
  const std::uint8_t removed = data[1];
  const std::size_t cwdLength = std::min<std::size_t>(data[2], size - 3);
  const std::string_view cwdPart(reinterpret_cast<const char*>(data) + 3, cwdLength);
  const std::string_view given(reinterpret_cast<const char*>(data) + 3 + cwdLength,
                               size - 3 - cwdLength);
  const std::vector<std::string> cwd = componentsOf(cwdPart);
  const bool cwdKnown = (choice & 4) == 0;

  Views views;
  views.drives.currentDrive = "CDAZ"[choice & 3];
  views.drives.exists = [&views, removed](char letter) {
    const bool exists = isLetter(letter) && ((removed >> ((letter - 'A') % 8)) & 1) == 0;
    if (!exists) views.refused = true;
    return exists;
  };
  views.drives.currentDirectory = [&views, &cwd,
                                   cwdKnown](char) -> std::optional<std::vector<std::string>> {
    if (!cwdKnown) {
      views.refused = true;
      return std::nullopt;
    }
    return cwd;
  };

  CanonicalName name;
  try {
    name = vrix::canonicalName(given, views.drives);
  } catch (const vrix::RaisedError& raised) {
    if (raised.number == 68 && !views.refused) finding("68 with every drive available");
    if (raised.number != 68 && raised.number != 64) finding("another error than 64 or 68");
    if (raised.number == 64 && views.refused) finding("a refused drive did not give 68");
    return 0;
  }
  if (views.refused) finding("a refused drive or directory did not fail the name");

  // The name as the rules read it: trailing blanks and NULs dropped, then
  // the network start or the drive, then the rest.
  std::string_view trimmed = given;
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\0')) {
    trimmed.remove_suffix(1);
  }
  const bool network = trimmed.starts_with("\\\\") || trimmed.starts_with("//");
  std::string_view rest = trimmed;
  if (network) {
    rest.remove_prefix(2);
  } else if (rest.size() >= 2 && rest[1] == ':') {
    rest.remove_prefix(2);
  }
  const bool relative = !network && (rest.empty() || !isSeparator(rest[0]));

  const std::string& text = name.text;
  if (text.size() > kLongest) finding("longer than 129 bytes");
  if (name.network != network) finding("network or not, against the name");
  if (std::any_of(rest.begin(), rest.end(), isForbidden)) finding("a forbidden byte passed");

  std::string expected;
  if (network) {
    if (name.drive != 0) finding("a network name with a drive");
    expected = "\\\\";
  } else {
    if (!isLetter(name.drive)) finding("the drive is no upper-case letter");
    const char asked =
        trimmed.size() >= 2 && trimmed[1] == ':' ? upper(trimmed[0]) : views.drives.currentDrive;
    if (name.drive != asked) finding("not the drive the name asked for");
    expected = std::string{name.drive, ':', '\\'};
  }
  for (std::size_t i = 0; i < name.components.size(); ++i) {
    if (i > 0) expected += '\\';
    for (const char c : name.components[i]) expected += upper(c);
  }
  if (text != expected) finding("the text is not the drive and the components");
  if (std::any_of(text.begin(), text.end(), isLower)) finding("a lower-case letter in the text");

  // The components taken from the current directory come first, unchanged.
  if (name.exactCount > name.components.size()) finding("more exact components than there are");
  if (!relative && name.exactCount != 0) finding("an absolute name took the current directory");
  if (name.exactCount > cwd.size() ||
      !std::equal(name.components.begin(),
                  name.components.begin() + static_cast<std::ptrdiff_t>(name.exactCount),
                  cwd.begin())) {
    finding("the exact components are not the current directory's");
  }
  for (std::size_t i = name.exactCount; i < name.components.size(); ++i) {
    if (!isFitted(name.components[i])) finding("a component not fitted to the name rules");
  }

  // A name made by the rules alone is its own canonical name (but for a
  // last component that ends in a blank, which the trim takes away).
  if (name.exactCount == 0 && (text.empty() || text.back() != ' ')) {
    try {
      const CanonicalName again = vrix::canonicalName(text, views.drives);
      if (again.text != text || again.network != name.network || again.drive != name.drive ||
          again.components != name.components || again.exactCount != 0) {
        finding("a canonical name is not its own canonical name");
      }
    } catch (const vrix::RaisedError&) {
      finding("a canonical name is a bad name");
    }
  }
  return 0;
}
