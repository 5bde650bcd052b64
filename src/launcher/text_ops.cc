#include "launcher/text_ops.h"

#include "termination/error.h"

namespace vrix {

Text join(std::string_view first, std::string_view second, SourcePlace where) {
  enterOperation(where);
  if (first.size() + second.size() > kMaxTextLength) raiseError(Error::illegalFunctionCall);
  Text joined;
  joined.reserve(first.size() + second.size());
  joined.append(first);
  joined.append(second);
  return joined;
}

Text withoutTrailingBlanks(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return Text(last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1));
}

Text withoutLeadingBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return Text(first == std::string_view::npos ? std::string_view{} : text.substr(first));
}

}  // namespace vrix
