// The fatal-error report: the bytes written to standard output when a run
// fails.
#pragma once

#include <string>

#include "termination/error.h"

namespace vrix {

// CR LF, the message, " in module VRIX     at address SSSS:OOOO", CR LF.
std::string formatReport(int number, CallSite site);

// The key prompt's text, written before the wait for a key.
inline constexpr const char* kKeyPrompt = "\r\nPress any key to return to system";

}  // namespace vrix
