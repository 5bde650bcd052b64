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

std::string_view tailAsWritten(std::string_view tail) {
  std::size_t at = 0;
  while (at < tail.size() && tail[at] == ' ') ++at;
  std::size_t end = at;
  while (end < tail.size() && tail[end] != '\r' && tail[end] != '\0') ++end;
  while (end > at && tail[end - 1] == ' ') --end;
  return tail.substr(at, end - at);
}

}  // namespace vrix
