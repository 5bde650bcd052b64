// The companion program of the Windows tests, installed as KOB.EXE, as a
// pre-command and as an interpreter: it appends a line to a log naming
// itself and giving its raw command tail, everything after its own name:
// "KOB.EXE: NOTE.TXT" and a line feed, in UTF-8. The log is the file
// VRIX_COMPANION_LOG names, else KOB.LOG in the current directory.
#include <windows.h>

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

}  // namespace

int main() {
  const std::wstring_view line = GetCommandLineW();
  const std::string entry =
      utf8(ownName()) + ":" + utf8(line.substr(programNameLength(line))) + "\n";
  HANDLE log = CreateFileW(logName().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return 1;
  DWORD wrote = 0;
  WriteFile(log, entry.data(), static_cast<DWORD>(entry.size()), &wrote, nullptr);
  CloseHandle(log);
  return 0;
}
