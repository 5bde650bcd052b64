#include "termination/report.h"

#include <cstdint>

namespace vrix {
namespace {

// The program's module name field: always eight bytes, blanks included.
constexpr const char* kModuleField = "VRIX    ";

void appendHex(std::string& out, std::uint16_t value) {
  constexpr const char* kDigits = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

}  // namespace

std::string formatReport(int number, CallSite site) {
  std::string report = "\r\n";
  report += errorMessage(number);
  report += " in module ";
  report += kModuleField;
  report += " at address ";
  appendHex(report, site.segment);
  report += ':';
  appendHex(report, site.offset);
  report += "\r\n";
  return report;
}

}  // namespace vrix
