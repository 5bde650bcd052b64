// Sorting errno values into the kinds of failure the program tells apart.
#include <cerrno>
#include <cstring>
#include <string>

#include "host/host.h"

namespace vrix::host {

Failure classify(int code) {
  switch (code) {
    case ENOENT:
      // A missing directory on the way is found by resolveName before the
      // host is asked, so what reaches here is the last component.
      return Failure::fileNotFound;
    case ENOTDIR: return Failure::pathNotFound;
    case EMFILE:
    case ENFILE: return Failure::noHandle;
    case EACCES:
    case EPERM:
    case EISDIR: return Failure::accessDenied;
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:  // a lock held elsewhere
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return Failure::sharingViolation;
    case EROFS: return Failure::readOnlyMedium;
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return Failure::diskFull;
    case EIO:
#ifdef ESTALE
    case ESTALE:  // a network drive lost the file under its name
#endif
      return Failure::deviceIo;
    case ENXIO:
    case ENODEV: return Failure::unknownUnit;
#ifdef ENOMEDIUM
    case ENOMEDIUM: return Failure::notReady;
#endif
#ifdef EMEDIUMTYPE
    case EMEDIUMTYPE: return Failure::unknownMedium;
#endif
    case ENOMEM: return Failure::noMemory;
    case ENAMETOOLONG: return Failure::nameTooLong;
    default: return Failure::other;
  }
}

std::string failureText(int code) {
  return std::string(std::strerror(code)) + " (errno " + std::to_string(code) + ")";
}

}  // namespace vrix::host
