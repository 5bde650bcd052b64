#include "channels/host_failure.h"

#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "termination/error.h"

namespace vrix {
namespace {

using host::Failure;

const char* kindName(Failure failure) {
  switch (failure) {
    case Failure::none: return "none";
    case Failure::fileNotFound: return "fileNotFound";
    case Failure::pathNotFound: return "pathNotFound";
    case Failure::noHandle: return "noHandle";
    case Failure::accessDenied: return "accessDenied";
    case Failure::sharingViolation: return "sharingViolation";
    case Failure::readOnlyMedium: return "readOnlyMedium";
    case Failure::diskFull: return "diskFull";
    case Failure::deviceIo: return "deviceIo";
    case Failure::unknownUnit: return "unknownUnit";
    case Failure::notReady: return "notReady";
    case Failure::unknownMedium: return "unknownMedium";
    case Failure::noMemory: return "noMemory";
    case Failure::nameTooLong: return "nameTooLong";
    case Failure::other: return "other";
  }
  return "?";
}

// Every kind of host failure through every table, by the numbers the
// reports carry. One kind raises different errors where the operations
// differ: a missing directory is 76 to an open and a lookup but 75 to a
// creation, no handle is 67 until the file is open, a full disk is 67 to a
// creation and 61 to a write, and an Input open raises 53 for a kind that
// no other row names.
TEST(HostFailure, EveryKindThroughEveryTable) {
  struct Row {
    Failure failure;
    bool refused;      // the retries of opening apply
    int openForInput;  // openError for Input
    int openToWrite;   // openError for Append and Binary, and lookupError
    int creation;
    int reopen;
    int read;
    int write;
    int commandStart;
  };
  const Row rows[] = {
      {Failure::fileNotFound, false, 53, 75, 53, 53, 75, 75, 5},
      {Failure::pathNotFound, false, 76, 76, 75, 75, 75, 75, 5},
      {Failure::noHandle, false, 67, 67, 67, 75, 75, 75, 5},
      {Failure::accessDenied, true, 75, 75, 75, 75, 75, 75, 5},
      {Failure::sharingViolation, true, 70, 70, 70, 70, 70, 70, 5},
      {Failure::readOnlyMedium, true, 70, 70, 70, 70, 70, 70, 5},
      {Failure::diskFull, false, 53, 75, 67, 75, 75, 61, 5},
      {Failure::deviceIo, false, 57, 57, 57, 57, 57, 57, 5},
      {Failure::unknownUnit, false, 68, 68, 68, 68, 68, 68, 5},
      {Failure::notReady, false, 71, 71, 71, 71, 71, 71, 5},
      {Failure::unknownMedium, false, 72, 72, 72, 72, 72, 72, 5},
      {Failure::noMemory, false, 7, 7, 7, 7, 7, 7, 7},
      {Failure::nameTooLong, false, 64, 64, 64, 64, 64, 64, 5},
      {Failure::other, false, 53, 75, 75, 75, 75, 75, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(kindName(row.failure));
    EXPECT_EQ(refusesAccess(row.failure), row.refused);
    EXPECT_EQ(numberOf(openError(row.failure, Mode::Input)), row.openForInput);
    EXPECT_EQ(numberOf(openError(row.failure, Mode::Append)), row.openToWrite);
    EXPECT_EQ(numberOf(openError(row.failure, Mode::Binary)), row.openToWrite);
    EXPECT_EQ(numberOf(lookupError(row.failure)), row.openToWrite);
    EXPECT_EQ(numberOf(creationError(row.failure)), row.creation);
    EXPECT_EQ(numberOf(reopenError(row.failure)), row.reopen);
    EXPECT_EQ(numberOf(readError(row.failure, false)), row.read);
    EXPECT_EQ(numberOf(writeError(row.failure, false)), row.write);
    EXPECT_EQ(numberOf(commandStartError(row.failure)), row.commandStart);
    // A device that fails a transfer is a device error, whatever the host
    // said of it.
    EXPECT_EQ(numberOf(readError(row.failure, true)), 57);
    EXPECT_EQ(numberOf(writeError(row.failure, true)), 57);
  }
}

}  // namespace
}  // namespace vrix
