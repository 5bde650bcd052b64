// typed name -> host reading (the caller's own file) or canonical name ->
// lookup -> command path -> command word: how the launcher names a file in
// a command, so that the interpreter reaches the file the program itself
// opens under that name.
//
// The host reading is the run's target (launcher/run_target.h); this file
// is the rest of the way for a DOS name: its canonical name
// (channels/canonical_name.h) is looked up on the host as an open would
// look it up (channels/host_file.h, which the target lock asks too), the
// host path found is written as a
// command reaches it from the working directory (host::commandPath), and
// that as one word of the interpreter's (host/command_word.h).
#pragma once

#include <optional>

#include "channels/text_value.h"
#include "host/host.h"

namespace vrix {

// A file a command names, the target it works on or the companion it
// starts: the host name of the file the program's own open of `name`
// reaches, whether it is there or would be created; else, where the
// lookup reaches no host file, `name` as written. Either way one word
// that the interpreter and the program it starts read back unchanged.
Text fileWord(const Text& name);

// The same where the host file the program's open of `name` reaches was
// looked up already: `file` as hostFileOf gives it.
Text fileWord(const Text& name, const std::optional<host::HostPath>& file);

}  // namespace vrix
