// The fatal-error report and the location it names.
#include "termination/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "termination/error.h"

namespace vrix {
namespace {

TEST(ReportForm, BytesOfTheReport) {
  struct Case {
    int number;
    CallSite site;
    std::string expected;
  };
  const Case cases[] = {
      {53, {0x1A2B, 0x00C4}, "\r\nFile not found in module VRIX     at address 1A2B:00C4\r\n"},
      {62,
       {0x0000, 0x0000},
       "\r\nInput past end of file in module VRIX     at address 0000:0000\r\n"},
      {5,
       {0xFFFF, 0xabcd},
       "\r\nIllegal function call in module VRIX     at address FFFF:ABCD\r\n"},
      {76, {0x0001, 0x0E0F}, "\r\nPath not found in module VRIX     at address 0001:0E0F\r\n"},
      // Numbers without a text of their own keep the rest of the form.
      {1, {0x00A0, 0x0B00}, "\r\nUnprintable error in module VRIX     at address 00A0:0B00\r\n"},
      {200, {0x1234, 0x5678}, "\r\nUnprintable error in module VRIX     at address 1234:5678\r\n"},
      {255, {0xC0DE, 0x0000}, "\r\nUnprintable error in module VRIX     at address C0DE:0000\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(formatReport(c.number, c.site), c.expected);
  }
}

TEST(ReportForm, EveryNumberHasItsTextOrUnprintable) {
  const std::pair<int, const char*> texts[] = {
      {2, "Syntax error"},
      {5, "Illegal function call"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {9, "Subscript out of range"},
      {10, "Duplicate definition"},
      {11, "Division by zero"},
      {13, "Type mismatch"},
      {14, "Out of string space"},
      {16, "String formula too complex"},
      {24, "Device timeout"},
      {25, "Device fault"},
      {27, "Out of paper"},
      {40, "Variable required"},
      {51, "Internal error"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {54, "Bad file mode"},
      {55, "File already open"},
      {57, "Device I/O error"},
      {58, "File already exists"},
      {59, "Bad record length"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {63, "Bad record number"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {69, "Communication-buffer overflow"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {73, "Feature unavailable"},
      {74, "Rename across disks"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {80, "Feature removed"},
  };
  std::set<int> withText;
  for (const auto& [number, text] : texts) {
    withText.insert(number);
    EXPECT_EQ(errorMessage(number), text) << number;
  }
  // Never raised by the program, so any text will do for them.
  const std::set<int> neverRaised = {3, 4, 19, 20, 50, 56};
  for (int number = 1; number <= 255; ++number) {
    if (withText.count(number) != 0 || neverRaised.count(number) != 0) continue;
    EXPECT_EQ(errorMessage(number), "Unprintable error") << number;
  }
}

TEST(ReportLocation, OneFixedValuePerCallSite) {
  const SourcePlace here = SourcePlace::current();
  const CallSite site = callSiteOf(here);
  const CallSite again = callSiteOf(SourcePlace{here.file, here.line});
  EXPECT_EQ(site.segment, again.segment);
  EXPECT_EQ(site.offset, again.offset);

  // The directory the build ran in is no part of the location.
  const CallSite elsewhere = callSiteOf(SourcePlace{"/elsewhere/report_test.cc", here.line});
  EXPECT_EQ(site.segment, elsewhere.segment);
  EXPECT_EQ(site.offset, elsewhere.offset);

  // Neighbouring lines, and the same line in other files, are other sites.
  std::set<std::uint32_t> seen;
  const char* files[] = {"driver.cc", "run_command.cc", "open_channel.cc", "close_channel.cc"};
  for (const char* file : files) {
    for (unsigned line = 1; line <= 200; ++line) {
      const CallSite s = callSiteOf(SourcePlace{file, line});
      seen.insert(static_cast<std::uint32_t>(s.segment) << 16 | s.offset);
    }
  }
  EXPECT_EQ(seen.size(), 800u);
}

TEST(ReportLocation, RaisedErrorNamesTheMarkedCall) {
  const SourcePlace first{"driver.cc", 40};
  const SourcePlace second{"driver.cc", 41};
  for (const SourcePlace& place : {first, second}) {
    enterOperation(place);
    try {
      raiseError(Error::badFileName);
      ADD_FAILURE() << "raiseError returned";
    } catch (const RaisedError& raised) {
      EXPECT_EQ(raised.number, 64);
      const CallSite expected = callSiteOf(place);
      EXPECT_EQ(raised.site.segment, expected.segment);
      EXPECT_EQ(raised.site.offset, expected.offset);
    }
  }
}

}  // namespace
}  // namespace vrix
