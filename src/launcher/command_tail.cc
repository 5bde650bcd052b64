#include "launcher/command_tail.h"

namespace vrix {

Text normaliseTail(std::string_view tail) {
  std::size_t at = 0;
  while (at < tail.size() && tail[at] == ' ') ++at;
  Text name;
  for (; at < tail.size() && tail[at] != '\r' && tail[at] != '\0'; ++at) {
    name.push_back(foldToUpper(tail[at]));
  }
  return name;
}

}  // namespace vrix
