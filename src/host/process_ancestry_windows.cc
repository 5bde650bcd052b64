// Processes by the system's snapshot of them: each with its parent's id,
// and its creation time. A parent's id that the system has given to a
// process created after the child is no parent, and ends the chain.
#include <windows.h>

#include <tlhelp32.h>

#include <map>

#include "host/internal/process_ancestry.h"

namespace vrix::host {
namespace {

constexpr std::size_t kDeepestAncestry = 256;

unsigned long long creationOf(HANDLE process) {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32U) | created.dwLowDateTime;
}

unsigned long long creationOf(DWORD id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return 0;
  const unsigned long long created = creationOf(process);
  CloseHandle(process);
  return created;
}

}  // namespace

ProcessStamp currentProcess() {
  return ProcessStamp{static_cast<long long>(GetCurrentProcessId()),
                      creationOf(GetCurrentProcess())};
}

std::vector<ProcessStamp> ancestors() {
  std::vector<ProcessStamp> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  std::map<DWORD, DWORD> parents;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    parents[entry.th32ProcessID] = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  DWORD process = GetCurrentProcessId();
  unsigned long long childCreated = creationOf(GetCurrentProcess());
  while (found.size() < kDeepestAncestry) {
    const auto parent = parents.find(process);
    if (parent == parents.end() || parent->second == 0) break;
    const unsigned long long created = creationOf(parent->second);
    if (created == 0 || created > childCreated) break;
    found.push_back(ProcessStamp{static_cast<long long>(parent->second), created});
    process = parent->second;
    childCreated = created;
  }
  return found;
}

}  // namespace vrix::host
