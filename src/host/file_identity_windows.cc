// The identity of an open file: the serial number of its volume and its
// index there, the same whatever name, short name, link or drive letter
// reached it.
#include <windows.h>

#include "host/host.h"
#include "host/internal/text_windows.h"

namespace vrix::host {

FileIdentity identityOf(Handle handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  // Devices such as the console or NUL have none.
  if (!GetFileInformationByHandle(nativeHandle(handle), &info)) return FileIdentity{};
  const std::uint64_t index =
      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return FileIdentity{true, info.dwVolumeSerialNumber, index};
}

}  // namespace vrix::host
