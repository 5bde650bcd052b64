#include "host/trace.h"

namespace vrix::host {

std::string traceText(std::string_view bytes) {
  constexpr const char* kDigits = "0123456789ABCDEF";
  std::string shown = "\"";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      shown.push_back('\\');
      shown.push_back(c);
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown.push_back(c);
    } else {
      shown += "\\x";
      shown.push_back(kDigits[byte >> 4]);
      shown.push_back(kDigits[byte & 0xF]);
    }
  }
  shown.push_back('"');
  return shown;
}

}  // namespace vrix::host
