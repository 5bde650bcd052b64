#include "channels/host_failure.h"

namespace vrix {

using host::Failure;

int accessError(Failure failure) {
  return failure == Failure::sharingViolation || failure == Failure::readOnlyMedium ? 70 : 75;
}

int fixedError(Failure failure) {
  switch (failure) {
    case Failure::sharingViolation:
    case Failure::readOnlyMedium:  // the write-protected medium
      return 70;
    case Failure::unknownUnit: return 68;
    case Failure::notReady: return 71;
    case Failure::unknownMedium: return 72;
    case Failure::deviceIo: return 57;
    case Failure::noMemory: return 7;
    case Failure::nameTooLong: return 64;
    default: return 0;
  }
}

int lookupError(Failure failure) {
  if (failure == Failure::pathNotFound) return 76;
  if (failure == Failure::noHandle) return 67;
  if (failure == Failure::accessDenied || failure == Failure::readOnlyMedium ||
      failure == Failure::sharingViolation) {
    return accessError(failure);
  }
  if (int fixed = fixedError(failure)) return fixed;
  return 75;
}

int readError(Failure failure, bool characterDevice) {
  if (characterDevice) return 57;
  if (int fixed = fixedError(failure)) return fixed;
  return accessError(failure);
}

int writeError(Failure failure, bool characterDevice) {
  if (characterDevice) return 57;
  if (failure == Failure::diskFull) return 61;
  if (int fixed = fixedError(failure)) return fixed;
  return accessError(failure);
}

}  // namespace vrix
