#include "launcher/numeric_value.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "termination/error.h"

namespace vrix {
namespace {

struct ValueCase {
  std::string text;
  double expected;
};

struct ErrorCase {
  std::string text;
  int error;
};

void expectValues(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    try {
      EXPECT_EQ(numericValue(c.text), c.expected);
    } catch (const RaisedError& raised) {
      ADD_FAILURE() << "raised error " << raised.number;
    }
  }
}

void expectErrors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    try {
      const double value = numericValue(c.text);
      ADD_FAILURE() << "gave " << value << " instead of error " << c.error;
    } catch (const RaisedError& raised) {
      EXPECT_EQ(raised.number, c.error);
    }
  }
}

std::string repeated(std::size_t count, char c) { return std::string(count, c); }

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kLeastSubnormal = std::numeric_limits<double>::denorm_min();

TEST(NumericValueTest, SkipSwitchSettings) {
  expectValues({
      {"1", 1.0},
      {"-1", -1.0},
      {"5abc", 5.0},
      {"1 0", 10.0},
      {"&H1", 1.0},
      {"", 0.0},
      {"0", 0.0},
      {"no", 0.0},
      {"off", 0.0},
      {"X1", 0.0},
      {",5", 0.0},
  });
  expectErrors({{"1E400", 6}, {"2.5%", 13}});
}

TEST(NumericValueTest, DecimalForms) {
  expectValues({
      {" \t\n7", 7.0},
      {" \t\n\r", 0.0},
      {"\r\n 7", 7.0},  // the carriage return begins the number and is skipped in it
      {"\r&H1", 0.0},   // ... so what follows it is no radix number
      {"- 1 .\t5 E\n- 1", -0.15},
      {"+2", 2.0},
      {"1.5", 1.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"1.2.3", 1.2},
      {"1e2", 100.0},
      {"1D2", 100.0},
      {"1d-2", 0.01},
      {"1E", 1.0},
      {"1E+", 1.0},
      {"1E+-5", 1.0},
      {"1E5E5", 1e5},
      {"1-5", 1.0},
      {"+-2", 0.0},
      {"-0", 0.0},
      {".", 0.0},
      {"+", 0.0},
      {"E5", 0.0},
      {"000.000", 0.0},
      {"007.25", 7.25},
  });
}

TEST(NumericValueTest, EndsOfTheRealRange) {
  expectValues({
      {"1.7976931348623157E308", kLargest},
      {"-1.797693134862315807E308", -kLargest},
      {"2.2250738585072014E-308", std::numeric_limits<double>::min()},
      {"4.9406564584124654E-324", kLeastSubnormal},
      {"-1E-323", -2 * kLeastSubnormal},
      {"2.470328229206232721E-324", kLeastSubnormal},  // just above half the least
      {"2.47032822920623272E-324", 0.0},               // just below it
      {"1E-324", 0.0},
      {"-1E-400", 0.0},
      {"0.000001E314", 1e308},
  });
  expectErrors({
      {"1.797693134862315808E308", 6},
      {"-1.797693134862315808E308", 6},
      {"1E309", 6},
      {"1D400", 6},
      {"1" + repeated(60, '0') + "E250", 6},
  });
}

TEST(NumericValueTest, DigitsBeyondTheNineteenthAreDroppedUnrounded) {
  expectValues({
      // Rounded at the 19th digit these would overflow, round up to the next
      // real, or reach the least subnormal.
      {"1.7976931348623158079E308", kLargest},
      {"9007199254740993.0000001", 9007199254740992.0},
      {"9007199254740993.001", 9007199254740994.0},
      {"2.4703282292062327209E-324", 0.0},
      // Dropped digits of the whole part still count towards the magnitude.
      {"123456789012345678901234", 1.234567890123456789e23},
      {"0.00000000001234567890123456789999", 1.234567890123456789e-11},
  });
}

TEST(NumericValueTest, LongWrittenExponents) {
  expectValues({
      {"." + repeated(100, '0') + "1E400", 1e299},
      {"1E-" + repeated(120, '9'), 0.0},
      {"1E-" + repeated(5000, '9'), 0.0},
      {"0E" + repeated(120, '9'), 0.0},
      {"0.000E" + repeated(5000, '9'), 0.0},
      {"-.0E+" + repeated(5000, '9'), 0.0},
  });
  expectErrors({
      {"." + repeated(100, '0') + "1E410", 6},
      {"1E" + repeated(120, '9'), 6},
      {"-1E+" + repeated(5000, '9'), 6},
  });
}

TEST(NumericValueTest, OnlyTheFirst128CharactersAfterTheLeadingSkipCount) {
  expectValues({
      {"1" + repeated(127, '0'), 1e127},
      {"1" + repeated(128, '0'), 1e127},
      {" \t\n" + repeated(200, ' ') + "1" + repeated(128, '0'), 1e127},
      {"1" + repeated(126, ' ') + "2", 12.0},
      {"1" + repeated(127, ' ') + "2", 1.0},
      {"1E" + repeated(126, '0') + "5", 1.0},
      {"0.5" + repeated(125, '0') + "%", 0.5},
      {"&H" + repeated(125, '0') + "1F", 1.0},
  });
}

TEST(NumericValueTest, RadixForms) {
  expectValues({
      {"&hff", 255.0},
      {"&H7FFF", 32767.0},
      {"&H8000", -32768.0},
      {"&HFFFF", -1.0},
      {"&H10000", 65536.0},
      {"&H7FFFFFFF", 2147483647.0},
      {"&H80000000", -2147483648.0},
      {"&HFFFFFFFF", -1.0},
      {"&H00000000FFFF", -1.0},
      {"&O17", 15.0},
      {"&o17", 15.0},
      {"&17", 15.0},
      {"&177777", -1.0},
      {"&37777777777", -1.0},
      {"&H+1", 1.0},
      {"&H-0", 0.0},
      {"&H1G", 1.0},
      {"&H1.5", 1.0},
      {" \t\n&H1", 1.0},
      {"&H0", 0.0},
      {"&H", 0.0},
      {"&", 0.0},
      {"&8", 0.0},
      {"&H 1", 0.0},
      {"&H1 1", 1.0},
  });
  expectErrors({
      {"&H100000000", 6},
      {"&40000000000", 6},
      {"&H" + repeated(40, 'F'), 6},
      {"&H-1", 6},
      {"&-1", 6},
      {"&O-7", 6},
  });
}

TEST(NumericValueTest, TypeMarksAcceptWhatFits) {
  expectValues({
      {"2.5#", 2.5},
      {"1E300!", 1e300},
      {"32767%", 32767.0},
      {"-32768%", -32768.0},
      {"-0%", 0.0},
      {"2147483647&", 2147483647.0},
      {"-2147483648&", -2147483648.0},
      {"922337203685477.5807@", 922337203685477.5807},
      {"-922337203685477.5808@", -922337203685477.5808},
      {"1.2340@", 1.234},
      {"5 %", 5.0},
      {"0.5X%", 0.5},
      {"%", 0.0},
      {"\t!", 0.0},
      {"@", 0.0},
      {"#", 0.0},
      {"-&H1", 0.0},
      {"&HFFFF%", -1.0},
      {"&H8000%", -32768.0},
      {"&HFFFFFFFF&", -1.0},
      {"&H80000000&", -2147483648.0},
      {"&H7FFFFFFF@", 2147483647.0},
      {"&%", 0.0},
  });
}

TEST(NumericValueTest, TypeMarksRefuseWhatDoesNotFit) {
  expectErrors({
      {"32768%", 13},
      {"-32769%", 13},
      {"1.%", 13},
      {".%", 13},
      {"1E2%", 13},
      {"E%", 13},
      {"2.5 %", 13},
      {"99999999999999999999%", 13},
      {"2147483648&", 13},
      {"-2147483649&", 13},
      {"1.0&", 13},
      {"1E0&", 13},
      {"922337203685477.5808@", 13},
      {"-922337203685477.5809@", 13},
      {"10000000000000000000@", 13},
      {"1.23400@", 13},
      {"1E0@", 13},
      {"&H10000%", 13},
      {"&H7FFFFFFF%", 13},
      // The value is settled before its mark is looked at.
      {"1E400%", 6},
      {"&H100000000%", 6},
  });
}

}  // namespace
}  // namespace vrix
