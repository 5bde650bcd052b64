#include "launcher/numeric_value.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "termination/error.h"

namespace vrix {
namespace {

// Characters after the leading skip that a number may take up.
constexpr std::size_t kMaxNumberLength = 128;
// Digits of a decimal mantissa that count; later ones are dropped unrounded.
constexpr std::size_t kMaxSignificantDigits = 19;
// A written exponent is only followed this far: any power of ten beyond it is
// far outside the range of a 64-bit real, whatever the mantissa.
constexpr std::int64_t kExponentClamp = 100000;

// A power of ten at or beyond which the value is above the largest finite
// real, and one at or below which it is under half the smallest subnormal.
constexpr std::int64_t kFirstOverflowingPower = 309;
constexpr std::int64_t kLastVanishingPower = -324;

// A decimal number as written: what its value and its type mark are judged by.
struct WrittenNumber {
  bool negative = false;
  bool hasPoint = false;
  bool hasExponentLetter = false;
  std::size_t fractionDigits = 0;  // digits written after the point
  std::string digits;              // significant digits kept, first one non-zero
  std::int64_t scale = 0;          // power of ten of the last kept digit, exponent aside
  std::int64_t exponent = 0;       // written exponent, clamped
};

bool isLeadingSkip(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool isInnerSkip(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isSign(char c) { return c == '+' || c == '-'; }

bool isExponentLetter(char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

std::size_t skipInner(std::string_view text, std::size_t pos) {
  while (pos < text.size() && isInnerSkip(text[pos])) ++pos;
  return pos;
}

void addMantissaDigit(WrittenNumber& number, char digit) {
  if (number.hasPoint) ++number.fractionDigits;
  if (number.digits.empty() && digit == '0') {
    // A leading zero only moves the digits that follow, and only after the point.
    if (number.hasPoint) --number.scale;
  } else if (number.digits.size() < kMaxSignificantDigits) {
    number.digits.push_back(digit);
    if (number.hasPoint) --number.scale;
  } else if (!number.hasPoint) {
    // Dropped, but it still makes the whole part one place longer.
    ++number.scale;
  }
}

// Reads a decimal number from the start of `text`; `pos` is left on the first
// character after it that is not skipped.
WrittenNumber readDecimal(std::string_view text, std::size_t& pos) {
  WrittenNumber number;
  pos = skipInner(text, 0);
  if (pos < text.size() && isSign(text[pos])) {
    number.negative = text[pos] == '-';
    pos = skipInner(text, pos + 1);
  }
  while (pos < text.size()) {
    if (isDigit(text[pos])) {
      addMantissaDigit(number, text[pos]);
    } else if (text[pos] == '.' && !number.hasPoint) {
      number.hasPoint = true;
    } else {
      break;
    }
    pos = skipInner(text, pos + 1);
  }
  if (pos < text.size() && isExponentLetter(text[pos])) {
    number.hasExponentLetter = true;
    pos = skipInner(text, pos + 1);
    bool negativeExponent = false;
    if (pos < text.size() && isSign(text[pos])) {
      negativeExponent = text[pos] == '-';
      pos = skipInner(text, pos + 1);
    }
    while (pos < text.size() && isDigit(text[pos])) {
      number.exponent = std::min(number.exponent * 10 + (text[pos] - '0'), kExponentClamp);
      pos = skipInner(text, pos + 1);
    }
    if (negativeExponent) number.exponent = -number.exponent;
  }
  return number;
}

double decimalValue(const WrittenNumber& number) {
  if (number.digits.empty()) return 0.0;
  const std::int64_t power = number.scale + number.exponent;
  const auto count = static_cast<std::int64_t>(number.digits.size());
  // The value lies in [10^(count-1+power), 10^(count+power)): the far ends of
  // the range are settled here, so the conversion only sees modest exponents.
  if (count - 1 + power >= kFirstOverflowingPower) raiseError(Error::overflow);
  if (count + power <= kLastVanishingPower) return 0.0;

  // The C library's conversion rounds correctly, and costs a run nothing at
  // its start, unlike the C++ one, whose runtime sets itself up at every
  // start of the program. No locale is ever set, so the text is read the
  // same way everywhere.
  const std::string normalised = number.digits + "e" + std::to_string(power);
  errno = 0;
  const double magnitude = std::strtod(normalised.c_str(), nullptr);
  // Rounded to zero or to infinity; a subnormal result is a value.
  if (errno == ERANGE && (magnitude == 0.0 || std::isinf(magnitude))) {
    // Only values next to the two ends get here: either rounds off the range.
    if (count + power > 0) raiseError(Error::overflow);
    return 0.0;
  }
  return number.negative ? -magnitude : magnitude;
}

// Whether the number, times 10^`power`, is a whole number within
// -(limit + 1) .. limit. Callers pass only numbers that are whole at that power.
bool fitsSigned(const WrittenNumber& number, std::int64_t power, std::uint64_t limit) {
  if (number.digits.empty()) return true;
  const std::uint64_t bound = number.negative ? limit + 1 : limit;
  std::uint64_t magnitude = 0;
  for (char digit : number.digits) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  if (magnitude > bound) return false;
  for (std::int64_t step = 0; step < number.scale + power; ++step) {
    if (magnitude > bound / 10) return false;
    magnitude *= 10;
  }
  return true;
}

// A type mark never changes the value; it only refuses a number it cannot hold.
void testTypeMark(char mark, const WrittenNumber& number) {
  bool fits = true;
  switch (mark) {
    case '%':
      fits = !number.hasPoint && !number.hasExponentLetter && fitsSigned(number, 0, 32767);
      break;
    case '&':
      fits = !number.hasPoint && !number.hasExponentLetter && fitsSigned(number, 0, 2147483647);
      break;
    case '@':
      fits = !number.hasExponentLetter && number.fractionDigits <= 4 &&
             fitsSigned(number, 4, std::numeric_limits<std::int64_t>::max());
      break;
    default:
      // "#" and "!" take any value; anything else is not a mark and is ignored.
      break;
  }
  if (!fits) raiseError(Error::typeMismatch);
}

int radixDigit(char c, unsigned radix) {
  int digit = -1;
  if (isDigit(c)) {
    digit = c - '0';
  } else if (c >= 'A' && c <= 'F') {
    digit = c - 'A' + 10;
  } else if (c >= 'a' && c <= 'f') {
    digit = c - 'a' + 10;
  }
  return digit < static_cast<int>(radix) ? digit : -1;
}

// `text` starts with "&". Nothing is skipped here: a blank ends the number.
double radixValue(std::string_view text) {
  std::size_t pos = 1;
  unsigned radix = 8;
  if (pos < text.size() && (text[pos] == 'H' || text[pos] == 'h')) {
    radix = 16;
    ++pos;
  } else if (pos < text.size() && (text[pos] == 'O' || text[pos] == 'o')) {
    ++pos;
  }
  bool negative = false;
  if (pos < text.size() && isSign(text[pos])) {
    negative = text[pos] == '-';
    ++pos;
  }
  constexpr std::uint64_t kWidest = 0xFFFFFFFF;
  std::uint64_t bits = 0;
  bool tooWide = false;
  for (; pos < text.size() && radixDigit(text[pos], radix) >= 0; ++pos) {
    // Once past 32 bits the digits are still read, to find where the number ends.
    if (!tooWide) {
      bits = bits * radix + static_cast<std::uint64_t>(radixDigit(text[pos], radix));
      tooWide = bits > kWidest;
    }
  }
  if (tooWide || (negative && bits != 0)) raiseError(Error::overflow);

  // Up to 16 bits the number is a 16-bit pattern, beyond that a 32-bit one.
  const std::int32_t value = bits <= 0xFFFF
                                 ? static_cast<std::int16_t>(static_cast<std::uint16_t>(bits))
                                 : static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
  if (pos < text.size()) {
    WrittenNumber written;
    written.negative = value < 0;
    if (value != 0) {
      written.digits = std::to_string(written.negative ? -static_cast<std::int64_t>(value)
                                                       : static_cast<std::int64_t>(value));
    }
    testTypeMark(text[pos], written);
  }
  return value;
}

}  // namespace

double numericValue(std::string_view text, SourcePlace where) {
  enterOperation(where);
  std::size_t start = 0;
  while (start < text.size() && isLeadingSkip(text[start])) ++start;
  const std::string_view number = text.substr(start, kMaxNumberLength);
  if (!number.empty() && number.front() == '&') return radixValue(number);

  std::size_t end = 0;
  const WrittenNumber written = readDecimal(number, end);
  const double value = decimalValue(written);
  if (end < number.size()) testTypeMark(number[end], written);
  return value;
}

}  // namespace vrix
