#include "launcher/driver.h"

#include <array>
#include <charconv>
#include <string>

#include "channels/close_channel.h"
#include "channels/open_channel.h"
#include "channels/sequential_input.h"
#include "channels/target_lock.h"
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
  // A tail cut short would name another file.
  if (commandTail.size() > kMaxTailLength) raiseError(Error::illegalFunctionCall);
}

void requireDrives(SourcePlace where = SourcePlace::current()) {
  enterOperation(where);
  if (!host::loadDrives().ok()) raiseError(Error::deviceUnavailable);
}

// The shortest decimal text that reads back as `value`.
std::string shown(double value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

}  // namespace

void runDriver(std::string_view commandTail) {
  checkTailLength(commandTail);
  requireDrives();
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
    return;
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
  if (skip != 0) return;

  // Settled before any command is handed the name, so that none gets a
  // name the program will not use.
  const RunTarget target = settleTarget(tailAsWritten(commandTail), targetName);
  const Text preCommand = join(settings[kPreCommand], " ");
  runCommand(preCommand + targetName, preCommand + targetWord(target));

  // Another run on the same target waits here until this one has appended
  // its block, and then finds the marker.
  if (const std::optional<std::string> file = targetHostFile(target)) lockForRun(*file);
  if (scanForMarker(target, settings[kMarkerLine]) == 1) return;
  appendPass(homePrefix, target, settings[kAppendixFile], settings[kMarkerLine]);
}

}  // namespace vrix
