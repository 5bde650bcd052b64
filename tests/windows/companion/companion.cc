// The companion program of the Windows tests, installed as KOB.EXE, as a
// pre-command and as an interpreter: it appends a line to a log naming
// itself and giving its raw command tail, everything after its own name:
// "KOB.EXE: NOTE.TXT" and a line feed, in UTF-8. The log is the file
// VRIX_COMPANION_LOG names, else KOB.LOG in the current directory.
//
// As KOB.EXE with VRIX_COMPANION_WORK set, it first works on the file its
// tail names the way other programs do, and logs "WORK: 0" (or the
// system's error code): "read" opens it for reading, sharing reading;
// "readwrite" for reading and writing, sharing reading; "alone" for
// reading and writing without sharing, and adds a line; "replace" writes
// a new file and moves it over the target; "delete" deletes it.
//
// With VRIX_COMPANION_ARGS naming a file, it also appends there, in UTF-8,
// the file it was started from ("module:" and its full path) and each of
// its arguments after its own name as the two argument rules of the system
// read its command line: the C runtime's ("runtime:", its argv) and the
// shell's ("system:", CommandLineToArgvW), a line each.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>

#include <algorithm>
#include <string>
#include <string_view>

namespace {

std::size_t programNameLength(std::wstring_view line) {
  if (!line.empty() && line[0] == L'"') {
    const std::size_t closing = line.find(L'"', 1);
    return closing == std::wstring_view::npos ? line.size() : closing + 1;
  }
  const std::size_t blank = line.find_first_of(L" \t");
  return blank == std::wstring_view::npos ? line.size() : blank;
}

std::string utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

std::wstring logName() {
  wchar_t name[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"VRIX_COMPANION_LOG", name, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"KOB.LOG";
  return std::wstring(name, length);
}

// The file name this program was started from, upper case.
std::wstring ownName() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length);
  name.erase(0, name.find_last_of(L"\\/") + 1);
  for (wchar_t& c : name) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return name;
}

std::wstring environmentValue(const wchar_t* name) {
  wchar_t value[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring{};
}

DWORD openAndRead(const std::wstring& file, DWORD access, DWORD sharing, bool addLine) {
  HANDLE handle = CreateFileW(file.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  char bytes[512];
  DWORD count = 0;
  DWORD result = ReadFile(handle, bytes, sizeof bytes, &count, nullptr) ? 0 : GetLastError();
  if (result == 0 && addLine && !WriteFile(handle, "Edited\r\n", 8, &count, nullptr)) {
    result = GetLastError();
  }
  CloseHandle(handle);
  return result;
}

DWORD work(const std::wstring& how, const std::wstring& file) {
  if (how == L"read") return openAndRead(file, GENERIC_READ, FILE_SHARE_READ, false);
  if (how == L"readwrite") {
    return openAndRead(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, false);
  }
  if (how == L"alone") return openAndRead(file, GENERIC_READ | GENERIC_WRITE, 0, true);
  if (how == L"replace") {
    const std::wstring saved = file + L".NEW";
    HANDLE handle = CreateFileW(saved.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD count = 0;
    WriteFile(handle, "Replaced\r\n", 10, &count, nullptr);
    CloseHandle(handle);
    return MoveFileExW(saved.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : GetLastError();
  }
  if (how == L"delete") return DeleteFileW(file.c_str()) ? 0 : GetLastError();
  return ERROR_INVALID_PARAMETER;
}

void appendTo(const std::wstring& name, const std::string& entry) {
  HANDLE log = CreateFileW(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  DWORD wrote = 0;
  WriteFile(log, entry.data(), static_cast<DWORD>(entry.size()), &wrote, nullptr);
  CloseHandle(log);
}

void appendToLog(const std::string& entry) { appendTo(logName(), entry); }

void logArguments(const std::wstring& file) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::string entry = "module:" + utf8(std::wstring_view(path, length)) + "\n";
  for (int i = 1; __wargv != nullptr && i < __argc; ++i) {
    entry += "runtime:" + utf8(__wargv[i]) + "\n";
  }
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; arguments != nullptr && i < count; ++i) {
    entry += "system:" + utf8(arguments[i]) + "\n";
  }
  LocalFree(arguments);
  appendTo(file, entry);
}

}  // namespace

int main() {
  const std::wstring_view line = GetCommandLineW();
  const std::wstring_view tail = line.substr(programNameLength(line));
  const std::wstring how = environmentValue(L"VRIX_COMPANION_WORK");
  if (!how.empty() && ownName() == L"KOB.EXE") {
    const std::wstring file(tail.substr(std::min(tail.find_first_not_of(L' '), tail.size())));
    appendToLog(utf8(how) + ": " + std::to_string(work(how, file)) + "\n");
  }
  appendToLog(utf8(ownName()) + ":" + utf8(tail) + "\n");
  if (const std::wstring file = environmentValue(L"VRIX_COMPANION_ARGS"); !file.empty()) {
    logArguments(file);
  }
  return 0;
}
