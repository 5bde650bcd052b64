// The standard handles at start on Windows: a caller may start the program
// without one (a service, a detached process). The null device stands in
// for it, so that the report and the commands' handles are well defined.
#include <windows.h>

#include "host/host.h"

namespace vrix::host {

void guardStandardHandles() {
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (const DWORD stream : streams) {
    const HANDLE present = GetStdHandle(stream);
    if (present != nullptr && present != INVALID_HANDLE_VALUE) continue;
    // Inheritable, as the commands get the standard handles.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const DWORD access = stream == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE;
    const HANDLE null = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null == INVALID_HANDLE_VALUE) return;
    if (!SetStdHandle(stream, null)) CloseHandle(null);
  }
}

}  // namespace vrix::host
