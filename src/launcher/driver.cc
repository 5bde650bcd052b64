#include "launcher/driver.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>

#include "channels/close_channel.h"
#include "channels/open_channel.h"
#include "channels/sequential_input.h"
#include "channels/target_lock.h"
#include "host/caller_file.h"
#include "host/host.h"
#include "host/trace.h"
#include "launcher/append_pass.h"
#include "launcher/channel_numbers.h"
#include "launcher/command_names.h"
#include "launcher/command_tail.h"
#include "launcher/marker_scan.h"
#include "launcher/numeric_value.h"
#include "launcher/run_command.h"
#include "launcher/run_target.h"
#include "launcher/text_ops.h"
#include "termination/error.h"

namespace vrix {
namespace {

constexpr int kSettingsCount = 11;

// The settings fields the program uses, numbered from 1.
constexpr int kAppendixFile = 6;
constexpr int kPreCommand = 7;
constexpr int kSkipSwitch = 8;
constexpr int kMarkerLine = 11;

// The driver's own checks are operations as well, so that the error each
// raises names the line that made it.
void checkTailLength(std::string_view commandTail, SourcePlace where = SourcePlace::current()) {
  enterOperation(where);
  if (commandTail.size() <= kMaxTailLength) return;
  // The caller's own name may be of any length the host allows (an entry
  // that is no file is refused once the settings are read); a DOS name cut
  // short would name another file.
  const std::string_view asWritten = tailAsWritten(commandTail);
  const host::CallerFile caller = host::findCallerFile(asWritten);
  if (caller.status.ok() && caller.entry != host::CallerFile::Entry::none) return;
  host::trace([&] {
    return "command tail: " + std::to_string(commandTail.size()) + " bytes, longer than the " +
           std::to_string(kMaxTailLength) + " a tail holds, and " +
           (caller.status.ok()
                ? "no host file is named " + host::traceText(asWritten)
                : "the host's question on it failed: " + host::failureText(caller.status.code));
  });
  raiseError(Error::illegalFunctionCall);
}

void requireDrives(bool read, SourcePlace where = SourcePlace::current()) {
  enterOperation(where);
  if (!read) raiseError(Error::deviceUnavailable);
}

// What ended a command that failed, for the trace; nullopt for a command
// that did not fail, or whose end the host did not keep.
std::optional<std::string> failureOf(const host::CommandEnd& ended) {
  switch (ended.way) {
    case host::CommandEnd::Way::exited:
      if (ended.value == 0) return std::nullopt;
      return "exit status " + std::to_string(ended.value);
    case host::CommandEnd::Way::signalled: return "killed by signal " + std::to_string(ended.value);
    case host::CommandEnd::Way::notKnown: break;
  }
  return std::nullopt;
}

// The shortest decimal text that reads back as `value`.
std::string shown(double value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

}  // namespace

DriverEnd runDriver(std::string_view commandTail) {
  // The drive map is read before the tail's length is checked, which may
  // ask where a file lies, and a map that is wrong is raised after it.
  const bool drivesRead = host::loadDrives().ok();
  checkTailLength(commandTail);
  requireDrives(drivesRead);
  const Text tail = withoutTrailingBlanks(normaliseTail(commandTail));
  const Text targetName = withoutLeadingBlanks(tail);
  host::trace([&] { return "target " + host::traceText(targetName); });

  openChannel("\\vrix.cfg", kFileChannel, kDefaultRecordLength, kInputMode);
  const Text homePrefix = readField(kFileChannel);
  closeChannel(kFileChannel);
  host::trace([&] { return "locator \\vrix.cfg: home prefix " + host::traceText(homePrefix); });

  if (tail.empty()) {
    const Text companion = join(homePrefix, "KOB.EXE");
    runCommand(companion, fileWord(companion));
    return DriverEnd::done;
  }

  const Text settingsName = join(homePrefix, "config.kob");
  openChannel(settingsName, kFileChannel, kDefaultRecordLength, kInputMode);
  std::array<Text, kSettingsCount + 1> settings;
  for (int field = 1; field <= kSettingsCount; ++field) {
    settings[static_cast<std::size_t>(field)] = readField(kFileChannel);
    host::trace([&] {
      return "settings " + host::traceText(settingsName) + ": setting " + std::to_string(field) +
             " " + host::traceText(settings[static_cast<std::size_t>(field)]);
    });
  }
  closeChannel(kFileChannel);

  const double skip = numericValue(settings[kSkipSwitch]);
  host::trace([&] {
    return "skip switch " + host::traceText(settings[kSkipSwitch]) + " is " + shown(skip) +
           (skip != 0 ? ": stop" : ": go on");
  });
  if (skip != 0) return DriverEnd::done;

  // Settled before any command is handed the name, so that none gets a
  // name the program will not use.
  const RunTarget target = settleTarget(tailAsWritten(commandTail), targetName);
  const Text preCommand = join(settings[kPreCommand], " ");
  const host::CommandEnd edited =
      runCommand(preCommand + targetName, preCommand + targetWord(target), roomOf(target));
  // A pre-command that fails is the user's abort of the edit (an editor's
  // quit without saving), which the caller reports: the target stays as it
  // left it. A blank field has no editor to fail: the interpreter is asked
  // to run the target's own name, and what that gives is not read.
  if (const std::optional<std::string> failure = failureOf(edited)) {
    if (!withoutTrailingBlanks(settings[kPreCommand]).empty()) {
      host::trace("pre-command failed (" + *failure + "): the run stops here, with status 255");
      return DriverEnd::preCommandFailed;
    }
    host::trace("no pre-command (the field is blank): its " + *failure + " is not read");
  }

  // Another run on the same target waits here until this one has appended
  // its block, and then finds the marker.
  if (const std::optional<std::string> file = targetHostFile(target)) lockForRun(*file);
  if (scanForMarker(target, settings[kMarkerLine]) == 1) return DriverEnd::done;
  appendPass(homePrefix, target, settings[kAppendixFile], settings[kMarkerLine]);
  return DriverEnd::done;
}

}  // namespace vrix
