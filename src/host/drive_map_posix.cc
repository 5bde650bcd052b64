// Reading the drive map's text, and the path arithmetic the map is used
// with; nothing here asks the host.
#include "host/internal/drive_map.h"

#include "host/trace.h"

namespace vrix::host {
namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::vector<std::string> componentsOf(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t count = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/' && (i == 0 || path[i - 1] == '/')) ++count;
  }
  parts.reserve(count);
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::string pathOf(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::size_t size = 0;
  for (const std::string& part : parts) size += 1 + part.size();
  std::string path;
  path.reserve(size);
  for (const std::string& part : parts) path.append(1, '/').append(part);
  return path;
}

std::string joined(const std::string& directory, const std::string& name) {
  // Made in one piece: a path is joined at every step of every lookup.
  const std::size_t kept = directory == "/" ? 0 : directory.size();
  std::string path;
  path.reserve(kept + 1 + name.size());
  path.append(directory, 0, kept).append(1, '/').append(name);
  return path;
}

bool holds(const std::vector<std::string>& outer, const std::vector<std::string>& inner) {
  if (outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (outer[i] != inner[i]) return false;
  }
  return true;
}

ParsedDrives parseDriveMap(std::string_view value) {
  ParsedDrives parsed;
  auto malformed = [&parsed](std::string why) {
    parsed.drives.clear();
    parsed.wrong = std::move(why);
    return parsed;
  };
  std::size_t at = 0;
  while (at <= value.size()) {
    std::size_t end = value.find(';', at);
    if (end == std::string_view::npos) end = value.size();
    std::string_view item = value.substr(at, end - at);
    at = end + 1;
    if (item.empty()) continue;
    if (item.size() < 2 || !isLetter(item[0]) || item[1] != '=') {
      return malformed("item " + traceText(item) + " is not a letter, '=' and a directory");
    }
    if (item.size() < 3 || item[2] != '/') {
      return malformed("item " + traceText(item) + ": the directory is not an absolute path");
    }
    const char letter = upper(item[0]);
    for (const Drive& known : parsed.drives) {
      if (known.letter == letter) {
        return malformed("item " + traceText(item) + ": the drive is listed twice");
      }
    }
    parsed.drives.push_back(Drive{letter, pathOf(componentsOf(item.substr(2))), {}});
  }
  if (parsed.drives.empty()) parsed.drives.push_back(Drive{'C', "/", {}});
  return parsed;
}

}  // namespace vrix::host
