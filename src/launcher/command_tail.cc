#include "launcher/command_tail.h"

namespace vrix {

Text normaliseTail(std::string_view tail) {
  std::size_t at = 0;
  while (at < tail.size() && tail[at] == ' ') ++at;
  Text name;
  for (; at < tail.size() && tail[at] != '\r' && tail[at] != '\0'; ++at) {
    const char c = tail[at];
    name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c);
  }
  return name;
}

}  // namespace vrix
