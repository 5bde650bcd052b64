// Text on this host: the program's bytes are the host's own, both ways.
#include "host/host.h"

namespace vrix::host {

bool holdsEscapedCharacter(std::string_view) { return false; }

}  // namespace vrix::host
