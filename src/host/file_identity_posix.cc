// The identity of an open file: its device and inode, the same whatever
// name, link or drive letter reached it.
#include <sys/stat.h>

#include "host/host.h"

namespace vrix::host {

FileIdentity identityOf(Handle handle) {
  struct stat info {};
  if (::fstat(handle, &info) != 0) return FileIdentity{};
  return FileIdentity{true, static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace vrix::host
