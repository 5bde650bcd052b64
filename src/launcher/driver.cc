#include "launcher/driver.h"

#include <array>
#include <charconv>
#include <string>

#include "channels/close_channel.h"
#include "channels/open_channel.h"
#include "channels/sequential_input.h"
#include "host/host.h"
#include "host/trace.h"
#include "launcher/append_pass.h"
#include "launcher/channel_numbers.h"
#include "launcher/command_names.h"
#include "launcher/command_tail.h"
#include "launcher/marker_scan.h"
#include "launcher/numeric_value.h"
#include "launcher/run_command.h"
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

void here(SourcePlace where = SourcePlace::current()) { enterOperation(where); }

// The shortest decimal text that reads back as `value`.
std::string shown(double value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

}  // namespace

void runDriver(std::string_view commandTail) {
  // A tail cut short would name another file.
  if (commandTail.size() > kMaxTailLength) {
    here();
    raiseError(5);
  }
  if (!host::loadDrives().ok()) {
    here();
    raiseError(68);
  }
  const Text tail = withoutTrailingBlanks(normaliseTail(commandTail));
  const Text targetName = withoutLeadingBlanks(tail);
  if (host::tracing()) host::trace("target " + host::traceText(targetName));

  openChannel("\\vrix.cfg", kFileChannel, kDefaultRecordLength, kInputMode);
  const Text homePrefix = readField(kFileChannel);
  closeChannel(kFileChannel);
  if (host::tracing())
    host::trace("locator \\vrix.cfg: home prefix " + host::traceText(homePrefix));

  if (tail.empty()) {
    here();
    const Text companion = join(homePrefix, "KOB.EXE");
    runCommand(companion, programWord(companion));
    return;
  }

  here();
  const Text settingsName = join(homePrefix, "config.kob");
  openChannel(settingsName, kFileChannel, kDefaultRecordLength, kInputMode);
  std::array<Text, kSettingsCount + 1> settings;
  for (int field = 1; field <= kSettingsCount; ++field) {
    settings[static_cast<std::size_t>(field)] = readField(kFileChannel);
    if (host::tracing()) {
      host::trace("settings " + host::traceText(settingsName) + ": setting " +
                  std::to_string(field) + " " +
                  host::traceText(settings[static_cast<std::size_t>(field)]));
    }
  }
  closeChannel(kFileChannel);

  here();
  const double skip = numericValue(settings[kSkipSwitch]);
  if (host::tracing()) {
    host::trace("skip switch " + host::traceText(settings[kSkipSwitch]) + " is " + shown(skip) +
                (skip != 0 ? ": stop" : ": go on"));
  }
  if (skip != 0) return;

  // A character that the DOS text cannot hold makes the name no DOS name:
  // the commands are not handed it, as the open would refuse it after them.
  if (host::holdsEscapedCharacter(targetName)) {
    if (host::tracing()) {
      host::trace("target " + host::traceText(targetName) +
                  ": a character the DOS text cannot hold: no DOS name");
    }
    here();
    raiseError(64);
  }

  here();
  const Text preCommand = join(settings[kPreCommand], " ");
  runCommand(preCommand + targetName, preCommand + fileWord(targetName));

  if (scanForMarker(targetName, settings[kMarkerLine]) == 1) return;
  appendPass(homePrefix, targetName, settings[kAppendixFile], settings[kMarkerLine]);
}

}  // namespace vrix
