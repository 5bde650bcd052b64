#include "launcher/command_names.h"

#include <optional>
#include <string>

#include "channels/host_name.h"
#include "host/command_word.h"

namespace vrix {

Text fileWord(const Text& name) {
  const std::optional<std::string> host = commandNameOf(name, false);
  return host::commandWord(host ? *host : name);
}

Text programWord(const Text& name) {
  const std::optional<std::string> host = commandNameOf(name, true);
  return host ? host::commandWord(*host) : name;
}

}  // namespace vrix
