// Drives and names on Windows: the system's own drive letters, with a
// current directory each, and names that ignore case by nature.
//
// The system keeps the current directory of the current drive as the
// working directory and those of the other drives in the environment
// entries "=X:"; asking for the full path of "X:" reads whichever applies.
// Canonical names are native paths already, so a host path is the drive,
// a backslash and the components; a network name is a UNC path.
#include <windows.h>

#include "host/fault_seam.h"
#include "host/host.h"
#include "host/internal/full_path_windows.h"
#include "host/internal/text_windows.h"
#include "host/trace.h"

namespace vrix::host {
namespace {

struct Drives {
  bool loaded = false;
  DWORD letters = 0;  // bit 0 for A:, as the system reports them
  char current = 'C';
};

Drives& drives() {
  static Drives instance;
  return instance;
}

const Drives& loadedDrives() {
  if (!drives().loaded) loadDrives();
  return drives();
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool isLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

std::optional<std::wstring> workingDirectory() {
  if (injectedFault(Call::currentDirectory).error != 0) return std::nullopt;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);
  }
}

std::vector<std::string> componentsOf(std::wstring_view path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find_first_of(L"\\/", at);
    if (end == std::wstring_view::npos) end = path.size();
    if (end > at) parts.push_back(bytesOf(path.substr(at, end - at)));
    at = end + 1;
  }
  return parts;
}

// Whether `path` begins with "X:\\" for `drive` (upper case), in either case.
bool onDrive(std::wstring_view path, wchar_t drive) {
  return path.size() >= 3 && isLetter(path[0]) && upper(static_cast<char>(path[0])) == drive &&
         path[1] == L':' && path[2] == L'\\';
}

// The drives among the letters that `listed` leaves out. The system's list
// of drives is not read in one step everywhere (wine reads it an entry at
// a time, and a drive that another process removes meanwhile can make one
// that stays drop out of it), so each letter missing from it is asked
// about on its own.
DWORD lettersMissedByTheList(DWORD listed) {
  DWORD found = 0;
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    const DWORD bit = 1U << (letter - L'A');
    if ((listed & bit) != 0) continue;
    const wchar_t device[] = {letter, L':', L'\0'};
    wchar_t target[MAX_PATH];
    if (QueryDosDeviceW(device, target, MAX_PATH) != 0 ||
        GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      found |= bit;
    }
  }
  return found;
}

}  // namespace

Status loadDrives() {
  Drives& state = drives();
  state = Drives{};
  state.loaded = true;
  state.letters = GetLogicalDrives();
  state.letters |= lettersMissedByTheList(state.letters);
  // A working directory on a network share has no drive letter; drive C
  // stands in as the current drive then, with its own current directory.
  std::optional<std::wstring> cwd = workingDirectory();
  if (cwd && cwd->size() >= 2 && isLetter((*cwd)[0]) && (*cwd)[1] == L':') {
    state.current = upper(static_cast<char>((*cwd)[0]));
  }
  trace([&] {
    std::string shown = "drives: the system's own:";
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      if ((state.letters >> (letter - 'A') & 1U) != 0) shown += std::string(" ") + letter + ":";
    }
    return shown;
  });
  trace([&] { return "current drive " + std::string(1, state.current); });
  return Status{};
}

char currentDrive() { return loadedDrives().current; }

bool driveExists(char letter) {
  const char drive = upper(letter);
  if (drive < 'A' || drive > 'Z') return false;
  return (loadedDrives().letters >> (drive - 'A') & 1U) != 0;
}

std::optional<std::vector<std::string>> currentDirectory(char letter) {
  if (!driveExists(letter)) return std::nullopt;
  if (injectedFault(Call::currentDirectory).error != 0) return std::nullopt;
  const wchar_t drive = static_cast<wchar_t>(upper(letter));
  std::optional<std::wstring> full = fullPathOf(std::wstring{drive, L':'});
  // The answer is "X:\\" and the directory's components; anything else (a
  // drive mapped onto a network share, say) is no directory of that drive.
  if (!full || !onDrive(*full, drive)) return std::nullopt;
  return componentsOf(std::wstring_view(*full).substr(3));
}

HostPath resolveName(char drive, const std::vector<std::string>& components, std::size_t) {
  std::string path;
  if (drive == 0) {
    path = "\\\\";  // a network name: \\SERVER\SHARE\...
  } else {
    if (!driveExists(drive)) return HostPath{Status{Failure::unknownUnit, ERROR_INVALID_DRIVE}, {}};
    path = {upper(drive), ':', '\\'};
  }
  // The host ignores case itself: the components are used as they are, and
  // a directory missing on the way is reported by the open that follows.
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) path.push_back('\\');
    path += components[i];
  }
  // Whether it is there is asked of a drive's file only: a network name
  // can keep the question waiting, and the open that follows asks anyway.
  const bool exists =
      drive != 0 && GetFileAttributesW(wideOf(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  return HostPath{Status{}, path, exists};
}

// The host ignores case, so the open that follows the lookup is the only
// question that counts.
FoundFile openByName(char drive, const std::vector<std::string>& components, std::size_t exactCount,
                     Access) {
  return FoundFile{resolveName(drive, components, exactCount), {}};
}

// The name of the file the program itself opens, not the name as typed:
// the system would read "report.text" as the long file of that name,
// where the program opens REPORT.TEX. Behind ".\\" when it lies below the
// working directory, so that the interpreter never searches for it; else
// the whole path.
std::optional<std::string> commandPath(const std::string& path) {
  const std::wstring full = wideOf(path);
  std::optional<std::wstring> cwd = workingDirectory();
  if (cwd && !cwd->empty() && cwd->back() != L'\\') cwd->push_back(L'\\');
  if (cwd && full.size() > cwd->size() &&
      CompareStringOrdinal(full.c_str(), static_cast<int>(cwd->size()), cwd->c_str(),
                           static_cast<int>(cwd->size()), TRUE) == CSTR_EQUAL) {
    return ".\\" + bytesOf(std::wstring_view(full).substr(cwd->size()));
  }
  return path;
}

std::string devicePath(Device device) {
  switch (device) {
    case Device::console: return "CON";
    case Device::null: return "NUL";
  }
  return "NUL";
}

}  // namespace vrix::host
