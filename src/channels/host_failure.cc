#include "channels/host_failure.h"

namespace vrix {

using host::Failure;

bool refusesAccess(Failure failure) {
  switch (failure) {
    case Failure::accessDenied:
    case Failure::sharingViolation:
    case Failure::readOnlyMedium: return true;
    default: return false;
  }
}

Error fixedErrorOr(Failure failure, Error otherwise) {
  switch (failure) {
    case Failure::sharingViolation:
    case Failure::readOnlyMedium:  // the write-protected medium
      return Error::permissionDenied;
    case Failure::unknownUnit: return Error::deviceUnavailable;
    case Failure::notReady: return Error::diskNotReady;
    case Failure::unknownMedium: return Error::diskMediaError;
    case Failure::deviceIo: return Error::deviceIoError;
    case Failure::noMemory: return Error::outOfMemory;
    case Failure::nameTooLong: return Error::badFileName;
    default: return otherwise;
  }
}

Error lockError(Failure failure) {
  switch (failure) {
    case Failure::noHandle: return Error::tooManyFiles;
    case Failure::diskFull: return Error::diskFull;
    default: return fixedErrorOr(failure, Error::permissionDenied);
  }
}

Error openError(Failure failure, Mode mode) {
  switch (failure) {
    case Failure::pathNotFound: return Error::pathNotFound;
    case Failure::noHandle: return Error::tooManyFiles;
    case Failure::accessDenied: return Error::pathFileAccessError;
    default:
      return fixedErrorOr(failure,
                          mode == Mode::Input ? Error::fileNotFound : Error::pathFileAccessError);
  }
}

Error lookupError(Failure failure) { return openError(failure, Mode::Append); }

Error creationError(Failure failure) {
  switch (failure) {
    case Failure::fileNotFound: return Error::fileNotFound;
    case Failure::accessDenied: return Error::pathFileAccessError;
    // No room in the directory for a new entry, or no handle for it.
    case Failure::diskFull:
    case Failure::noHandle: return Error::tooManyFiles;
    default: return fixedErrorOr(failure, Error::pathFileAccessError);
  }
}

Error reopenError(Failure failure) {
  switch (failure) {
    case Failure::fileNotFound: return Error::fileNotFound;
    default: return fixedErrorOr(failure, Error::pathFileAccessError);
  }
}

Error readError(Failure failure, bool characterDevice) {
  if (characterDevice) return Error::deviceIoError;
  return fixedErrorOr(failure, Error::pathFileAccessError);
}

Error writeError(Failure failure, bool characterDevice) {
  if (characterDevice) return Error::deviceIoError;
  switch (failure) {
    case Failure::diskFull: return Error::diskFull;
    default: return fixedErrorOr(failure, Error::pathFileAccessError);
  }
}

Error commandStartError(Failure failure) {
  switch (failure) {
    case Failure::noMemory: return Error::outOfMemory;
    default: return Error::illegalFunctionCall;
  }
}

}  // namespace vrix
