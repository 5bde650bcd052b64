// The names the launcher puts into a command, as the interpreter must read
// them to reach the files the program itself opens under those names.
#pragma once

#include "channels/text_value.h"

namespace vrix {

// A file a command works on (the target): the host name of the file the
// program's own open of `name` reaches, or would create; else `name` as
// written. Either way one word that the interpreter reads back unchanged.
Text fileWord(const Text& name);

// A program a command starts (the companion): the host name of the file
// `name` reaches when there is one; else `name` as written, unquoted, as
// the user's own text.
Text programWord(const Text& name);

}  // namespace vrix
