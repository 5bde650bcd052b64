#include "termination/error.h"

#include <array>
#include <utility>

namespace vrix {
namespace {

// Only the place is noted when an operation starts (that happens for every
// read of a scan); its location is worked out when an error needs it.
SourcePlace currentSource{};
// What the current operation is about (a channel's name, an open's own
// description), kept as a copy: a failing write closes its channel before
// the error is raised.
std::string& currentSubject() {
  static std::string subject;
  return subject;
}

constexpr std::array<std::pair<int, std::string_view>, 37> kMessages{{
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
}};

}  // namespace

void raiseError(int number) {
  throw RaisedError{static_cast<std::uint16_t>(number), callSiteOf(currentSource), currentSource,
                    currentSubject()};
}

void enterOperation(SourcePlace where) {
  currentSource = where;
  currentSubject().clear();
}

void aboutFile(std::string_view subject) { currentSubject().assign(subject); }

CallSite currentCallSite() { return callSiteOf(currentSource); }

SourcePlace currentPlace() { return currentSource; }

CallSite callSiteOf(const SourcePlace& where) {
  // FNV-1a over the file's base name and line: independent of the
  // directory the build ran in, so one source gives one set of locations.
  std::uint32_t hash = 2166136261u;
  auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 16777619u;
  };
  std::string_view file = where.file;
  if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  for (char c : file) mix(static_cast<unsigned char>(c));
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<unsigned char>(where.line >> shift));
  return CallSite{static_cast<std::uint16_t>(hash >> 16), static_cast<std::uint16_t>(hash)};
}

std::string_view errorMessage(int number) {
  for (const auto& [n, text] : kMessages) {
    if (n == number) return text;
  }
  return "Unprintable error";
}

}  // namespace vrix
