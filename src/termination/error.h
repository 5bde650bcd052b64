// The numbered errors: the one way any operation of the program fails.
//
// An operation that fails calls raiseError(n) and never sees control again;
// the program's top level catches the RaisedError value and runs the fatal
// end. Operations have no failure results of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vrix {

// A place in the program's source, captured where an operation is called:
// `SourcePlace where = SourcePlace::current()` as a last parameter names
// the caller's line (one call of an operation to a line).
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

// Reports error `number` and ends the run with status 255 (by unwinding to
// the top level). Never returns.
[[noreturn]] void raiseError(int number);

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
