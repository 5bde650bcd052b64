#include <gtest/gtest.h>

#include <cerrno>

#include "host/host.h"

namespace vrix::host {
namespace {

TEST(Classify, SortsHostErrorsIntoTheProgramsKinds) {
  struct Case {
    int code;
    Failure failure;
  };
  const Case cases[] = {
      {ENOENT, Failure::fileNotFound},
      {ENOTDIR, Failure::pathNotFound},
      {EMFILE, Failure::noHandle},
      {ENFILE, Failure::noHandle},
      {EACCES, Failure::accessDenied},
      {EPERM, Failure::accessDenied},
      {EISDIR, Failure::accessDenied},
      {ETXTBSY, Failure::sharingViolation},
      {EBUSY, Failure::sharingViolation},
      {EAGAIN, Failure::sharingViolation},
      {EWOULDBLOCK, Failure::sharingViolation},
      {EROFS, Failure::readOnlyMedium},
      {ENOSPC, Failure::diskFull},
      {EDQUOT, Failure::diskFull},
      {EFBIG, Failure::diskFull},
      {EIO, Failure::deviceIo},
      {ENXIO, Failure::unknownUnit},
      {ENODEV, Failure::unknownUnit},
      {ENOMEDIUM, Failure::notReady},
      {EMEDIUMTYPE, Failure::unknownMedium},
      {ENOMEM, Failure::noMemory},
      {ENAMETOOLONG, Failure::nameTooLong},
      {EINVAL, Failure::other},
      {EBADF, Failure::other},
      {ELOOP, Failure::other},
      {0, Failure::other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify(c.code), c.failure) << "errno " << c.code;
  }
}

}  // namespace
}  // namespace vrix::host
