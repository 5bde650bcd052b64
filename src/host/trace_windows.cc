// The trace on Windows: the file named by VRIX_TRACE, appended to by line.
#include <windows.h>

#include "host/trace.h"

namespace vrix::host {
namespace {

// The trace file's name, wide as the environment holds it; empty when
// there is no trace.
std::wstring traceName() {
  wchar_t probe[1];
  const DWORD size = GetEnvironmentVariableW(L"VRIX_TRACE", probe, 1);
  if (size <= 1) return {};
  std::wstring name(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"VRIX_TRACE", name.data(), size);
  name.resize(length < size ? length : 0);
  return name;
}

}  // namespace

// The environment is asked at every line on this host: a run's lines are
// few beside the cost of starting its commands.
void readTraceSetting() {}

bool tracing() { return !traceName().empty(); }

// The trace holds no handle between lines, so the run has as many for its
// files as without it. A file another program holds without sharing loses
// the line instead of waiting for it.
void trace(std::string_view line) {
  const std::wstring name = traceName();
  if (name.empty()) return;
  // Appending only, shared with other runs, not inherited by commands.
  HANDLE file = CreateFileW(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string whole(line);
  whole.push_back('\n');
  // One write per line, so lines of runs that share a trace do not mix.
  DWORD wrote = 0;
  WriteFile(file, whole.data(), static_cast<DWORD>(whole.size()), &wrote, nullptr);
  CloseHandle(file);
}

}  // namespace vrix::host
