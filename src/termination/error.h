// The numbered errors: the one way any operation of the program fails.
//
// An operation that fails calls raiseError(Error::...) and never sees
// control again; the program's top level catches the RaisedError value and
// runs the fatal end. Operations have no failure results of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vrix {

// The program's errors, by the numbers its reports and its callers know
// them by; each has the message text of its name.
enum class Error : std::uint16_t {
  syntaxError = 2,
  illegalFunctionCall = 5,
  overflow = 6,
  outOfMemory = 7,
  subscriptOutOfRange = 9,
  duplicateDefinition = 10,
  divisionByZero = 11,
  typeMismatch = 13,
  outOfStringSpace = 14,
  stringFormulaTooComplex = 16,
  deviceTimeout = 24,
  deviceFault = 25,
  outOfPaper = 27,
  variableRequired = 40,
  internalError = 51,
  badFileNameOrNumber = 52,
  fileNotFound = 53,
  badFileMode = 54,
  fileAlreadyOpen = 55,
  deviceIoError = 57,
  fileAlreadyExists = 58,
  badRecordLength = 59,
  diskFull = 61,
  inputPastEndOfFile = 62,
  badRecordNumber = 63,
  badFileName = 64,
  tooManyFiles = 67,
  deviceUnavailable = 68,
  communicationBufferOverflow = 69,
  permissionDenied = 70,
  diskNotReady = 71,
  diskMediaError = 72,
  featureUnavailable = 73,
  renameAcrossDisks = 74,
  pathFileAccessError = 75,
  pathNotFound = 76,
  featureRemoved = 80,
};

// The number of an error, as its report and RaisedError hold it.
constexpr std::uint16_t numberOf(Error error) { return static_cast<std::uint16_t>(error); }

// A place in the program's source, captured where an operation is called:
// `SourcePlace where = SourcePlace::current()` as a last parameter names
// the caller's line (one call of an operation to a line). It is the one way
// a call site is marked: every operation the launcher calls that can raise
// takes it and hands it to enterOperation before anything else.
struct SourcePlace {
  const char* file = "";
  unsigned line = 0;
  static constexpr SourcePlace current(const char* file = __builtin_FILE(),
                                       unsigned line = __builtin_LINE()) {
    return SourcePlace{file, line};
  }
};

// Where the program called the operation that failed: two 16-bit groups,
// printed after " at address ". One fixed value per call site in one build.
struct CallSite {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

// The value raiseError throws. Only the top level of the program and the
// fatal end catch it.
struct RaisedError {
  std::uint16_t number;
  CallSite site;
  SourcePlace place;  // the same call, for the trace
  // The file the failed operation was about, as the trace names it; empty
  // where there is none.
  std::string subject;
};

// Reports `error` and ends the run with status 255 (by unwinding to the
// top level). Never returns.
[[noreturn]] void raiseError(Error error);

// Marks the start of an operation that the launcher called from `where`;
// an error raised before the next mark names that call site.
void enterOperation(SourcePlace where);

// Names the file the current operation is about (and, once known, what the
// host said of it), for the trace of an error it raises; the next
// enterOperation forgets it.
void aboutFile(std::string_view subject);

// The call site most recently marked by enterOperation.
CallSite currentCallSite();
SourcePlace currentPlace();

// The stable location of a source position: the same value for the same
// file and line in every run of a build.
CallSite callSiteOf(const SourcePlace& where);

// The message text of an error number; "Unprintable error" for a number
// without a text of its own.
std::string_view errorMessage(int number);

}  // namespace vrix
