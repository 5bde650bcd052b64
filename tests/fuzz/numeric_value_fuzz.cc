// The numeric value of arbitrary texts: only overflow and a type mark that
// does not fit may fail it, and what the rules fix without computing the
// number is held against each answer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_drive.h"
#include "launcher/numeric_value.h"
#include "termination/error.h"

namespace vrix::fuzz {
namespace {

// Characters after the leading skip that take part in a number.
constexpr std::size_t kTakingPart = 128;

struct Outcome {
  int error = 0;
  std::uint64_t bits = 0;  // the value's bits; -0 and 0 read as one
  double value = 0;
};

Outcome valueOf(std::string_view text) {
  Outcome outcome;
  try {
    outcome.value = numericValue(text);
  } catch (const RaisedError& raised) {
    if (raised.number != 6 && raised.number != 13) finding("numericValue raised another error");
    outcome.error = raised.number;
    return outcome;
  }
  if (!std::isfinite(outcome.value)) finding("numericValue gave no finite value");
  const double value = outcome.value == 0 ? 0.0 : outcome.value;
  std::memcpy(&outcome.bits, &value, sizeof value);
  return outcome;
}

bool isIn(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

}  // namespace
}  // namespace vrix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vrix::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Outcome whole = valueOf(text);

  std::size_t skip = 0;
  while (skip < text.size() && isIn(text[skip], " \t\n")) ++skip;

  // Nothing past the 128 characters after the leading skip takes part.
  if (text.size() > skip + kTakingPart) {
    const Outcome cut = valueOf(text.substr(0, skip + kTakingPart));
    if (cut.error != whole.error || cut.bits != whole.bits) {
      finding("characters past the 128th changed the value");
    }
  }
  const std::string_view part = text.substr(skip, kTakingPart);

  // A text that begins with nothing a number or an exponent can begin with
  // is 0 (a type mark alone is accepted with the value 0).
  if (part.empty() || !isIn(part[0], "+-.0123456789&\rEeDd")) {
    if (whole.error != 0 || whole.value != 0) finding("a text that is no number was not 0");
  }

  // In the decimal form only a minus sign makes a value negative.
  if (!part.empty() && part[0] != '&' && part.find('-') == std::string_view::npos &&
      whole.error == 0 && whole.value < 0) {
    finding("a negative value without a minus sign");
  }

  // A whole number of up to 15 digits and nothing else is exact.
  std::size_t digitsFrom = !part.empty() && isIn(part[0], "+-") ? 1 : 0;
  const std::size_t digits = part.size() - digitsFrom;
  if (digits >= 1 && digits <= 15 &&
      part.find_first_not_of("0123456789", digitsFrom) == std::string_view::npos) {
    double expected = 0;
    for (std::size_t i = digitsFrom; i < part.size(); ++i) {
      expected = expected * 10 + (part[i] - '0');
    }
    if (part[0] == '-') expected = -expected;
    if (whole.error != 0 || whole.value != expected) finding("a plain whole number read wrong");
  }
  return 0;
}
