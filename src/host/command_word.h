// A file name as one word of a command line for the interpreter.
#pragma once

#include <string>
#include <string_view>

namespace vrix::host {

// `name` as the interpreter will read it back as one word naming exactly
// that file: unchanged when every byte is one the interpreter takes
// literally, else quoted so that no byte of it can change what the command
// does.
std::string commandWord(std::string_view name);

}  // namespace vrix::host
