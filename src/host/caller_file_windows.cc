// The caller's own name on Windows: a native path, relative to the
// working directory (or to a drive's current directory) or absolute, read
// by the system's own rules; it ignores case by nature.
#include <windows.h>

#include "host/caller_file.h"
#include "host/fault_seam.h"
#include "host/internal/full_path_windows.h"
#include "host/internal/text_windows.h"

namespace vrix::host {

CallerFile findCallerFile(std::string_view name) {
  CallerFile found;
  if (name.empty() || name.find('\0') != std::string_view::npos) return found;
  if (injectedFault(Call::stat).error != 0) return found;
  const std::wstring wide = wideOf(name);
  // Any failure leaves the name to the program's own rules, which are the
  // system's here: their open meets the same failure and reports it.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return found;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    found.entry = CallerFile::Entry::directory;
    return found;
  }
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    found.entry = CallerFile::Entry::device;
    return found;
  }
  const std::optional<std::wstring> full = fullPathOf(wide);
  if (!full) return found;
  found.entry = CallerFile::Entry::file;
  found.path = bytesOf(*full);
  // Below the working directory, which the interpreter starts in too, the
  // file is named from there, as on every host.
  const std::optional<std::wstring> cwd = fullPathOf(L".");
  if (cwd && !cwd->empty()) {
    std::wstring directory = *cwd;
    if (directory.back() != L'\\') directory.push_back(L'\\');
    if (full->size() > directory.size() &&
        CompareStringOrdinal(full->c_str(), static_cast<int>(directory.size()), directory.c_str(),
                             static_cast<int>(directory.size()), TRUE) == CSTR_EQUAL) {
      found.path = ".\\" + bytesOf(std::wstring_view(*full).substr(directory.size()));
    }
  }
  return found;
}

std::optional<DriveLocation> driveLocationOf(const std::string& given) {
  std::string path = given;
  if (path.starts_with(".\\")) {
    const std::optional<std::wstring> full = fullPathOf(wideOf(path));
    if (!full) return std::nullopt;
    path = bytesOf(*full);
  }
  const bool letter = path.size() >= 3 &&
                      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!letter || path[1] != ':' || path[2] != '\\') return std::nullopt;  // a network path
  DriveLocation location;
  location.drive = static_cast<char>(path[0] >= 'a' ? path[0] - 'a' + 'A' : path[0]);
  std::size_t at = 3;
  while (at < path.size()) {
    std::size_t end = path.find('\\', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) location.components.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return location;
}

}  // namespace vrix::host
