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

constexpr std::array<std::pair<Error, std::string_view>, 37> kMessages{{
    {Error::syntaxError, "Syntax error"},
    {Error::illegalFunctionCall, "Illegal function call"},
    {Error::overflow, "Overflow"},
    {Error::outOfMemory, "Out of memory"},
    {Error::subscriptOutOfRange, "Subscript out of range"},
    {Error::duplicateDefinition, "Duplicate definition"},
    {Error::divisionByZero, "Division by zero"},
    {Error::typeMismatch, "Type mismatch"},
    {Error::outOfStringSpace, "Out of string space"},
    {Error::stringFormulaTooComplex, "String formula too complex"},
    {Error::deviceTimeout, "Device timeout"},
    {Error::deviceFault, "Device fault"},
    {Error::outOfPaper, "Out of paper"},
    {Error::variableRequired, "Variable required"},
    {Error::internalError, "Internal error"},
    {Error::badFileNameOrNumber, "Bad file name or number"},
    {Error::fileNotFound, "File not found"},
    {Error::badFileMode, "Bad file mode"},
    {Error::fileAlreadyOpen, "File already open"},
    {Error::deviceIoError, "Device I/O error"},
    {Error::fileAlreadyExists, "File already exists"},
    {Error::badRecordLength, "Bad record length"},
    {Error::diskFull, "Disk full"},
    {Error::inputPastEndOfFile, "Input past end of file"},
    {Error::badRecordNumber, "Bad record number"},
    {Error::badFileName, "Bad file name"},
    {Error::tooManyFiles, "Too many files"},
    {Error::deviceUnavailable, "Device unavailable"},
    {Error::communicationBufferOverflow, "Communication-buffer overflow"},
    {Error::permissionDenied, "Permission denied"},
    {Error::diskNotReady, "Disk not ready"},
    {Error::diskMediaError, "Disk-media error"},
    {Error::featureUnavailable, "Feature unavailable"},
    {Error::renameAcrossDisks, "Rename across disks"},
    {Error::pathFileAccessError, "Path/File access error"},
    {Error::pathNotFound, "Path not found"},
    {Error::featureRemoved, "Feature removed"},
}};

}  // namespace

void raiseError(Error error) {
  throw RaisedError{numberOf(error), callSiteOf(currentSource), currentSource, currentSubject()};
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
  for (const auto& [error, text] : kMessages) {
    if (numberOf(error) == number) return text;
  }
  return "Unprintable error";
}

}  // namespace vrix
