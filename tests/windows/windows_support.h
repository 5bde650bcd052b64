// Test support on Windows: temporary directories on the system's temporary
// drive, a drive letter of a test's own, and whole runs of the built
// program started the way Windows starts programs, from a raw command line.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrix::support {

// UTF-8 and UTF-16, for names and logs in the tests.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// A fresh directory under the system's temporary directory, removed with
// all it holds at scope end.
struct WindowsTempDir {
  std::wstring path;  // no trailing backslash
  WindowsTempDir();
  ~WindowsTempDir();
  WindowsTempDir(const WindowsTempDir&) = delete;
  WindowsTempDir& operator=(const WindowsTempDir&) = delete;
  [[nodiscard]] std::wstring operator/(std::wstring_view name) const {
    return path + L"\\" + std::wstring(name);
  }
};

// A host environment entry set (or, with nullptr, removed) for one test
// and put back after it.
struct EnvironmentEntry {
  std::wstring name;
  std::optional<std::wstring> saved;
  EnvironmentEntry(std::wstring entryName, const wchar_t* value);
  ~EnvironmentEntry();
  EnvironmentEntry(const EnvironmentEntry&) = delete;
  EnvironmentEntry& operator=(const EnvironmentEntry&) = delete;
};

// Byte-exact files by wide name; reading a missing file throws.
void putFile(const std::wstring& path, std::string_view bytes);
std::string getFile(const std::wstring& path);
bool fileExists(const std::wstring& path);

// A drive letter of its own over a temporary directory, so that the root
// of the current drive, where the locator lives, belongs to one test.
// The system's own means (a substituted drive) is tried first, then the
// mount manager of wine; `letter` stays 0 when neither is there.
struct LetterDrive {
  WindowsTempDir directory;
  wchar_t letter = 0;
  HANDLE owner = nullptr;  // the letter's claim among test processes
  LetterDrive();
  ~LetterDrive();
  LetterDrive(const LetterDrive&) = delete;
  LetterDrive& operator=(const LetterDrive&) = delete;
  // "X:\" followed by `relative`.
  [[nodiscard]] std::wstring path(std::wstring_view relative = L"") const;
};

struct WindowsRun {
  std::wstring program;  // empty: the built program
  // The command line after the program's quoted name, exactly as given.
  std::wstring tail;
  std::wstring cwd;
  // Environment entries set ("NAME=value") or removed ("NAME"), over the
  // test's own environment; names ignore case, as the system's do.
  std::vector<std::wstring> environment;
};

struct WindowsResult {
  DWORD status = 0xFFFFFFFF;  // the exit code; all ones when it never ended
  std::string output;         // every byte written to standard output
  std::string errors;         // every byte written to standard error
};

// Runs the program to its end, standard input from NUL and standard output
// and error into files, and collects them. A run still going after 60
// seconds is ended.
WindowsResult runWindows(const WindowsRun& run);

// The built program, the tests' companion program and the test program
// itself.
std::wstring vrixProgram();
std::wstring companionProgram();
std::wstring testProgram();

}  // namespace vrix::support
