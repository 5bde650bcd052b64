#include "launcher/append_pass.h"

#include <string_view>

#include "channels/close_channel.h"
#include "channels/copy_lines.h"
#include "channels/open_channel.h"
#include "channels/output.h"
#include "host/trace.h"
#include "launcher/channel_numbers.h"
#include "launcher/command_names.h"
#include "launcher/marker_scan.h"
#include "launcher/run_command.h"
#include "launcher/text_ops.h"
#include "termination/error.h"

namespace vrix {
namespace {

void traceLine(std::string_view line, bool copied) {
  host::trace(copied ? "append: copied line " + host::traceText(line)
                     : "append: skipped line " + host::traceText(line) + " (at most one byte)");
}

}  // namespace

void appendPass(const Text& homePrefix, const RunTarget& target, const Text& appendixName,
                const Text& marker) {
  const Text companion = join(homePrefix, "kob.exe");
  runCommand(companion + " " + target.name, fileWord(companion) + " " + targetWord(target),
             roomOf(target));
  // The target first: a missing appendix is reported with the target open.
  openTarget(target, kFileChannel, kAppendMode);
  // What the companion or another program did meanwhile (an editor that
  // renamed a signed copy over the target) is asked of the very file the
  // block would go into: one that has its marker gets no second block.
  if (markerStandsBeforeAppend(kFileChannel, target.name, marker)) {
    host::trace("append: the marker stands near the end of the file now: nothing appended");
    closeChannel(kFileChannel);
    return;
  }
  openChannel(appendixName, kAppendixChannel, kDefaultRecordLength, kInputMode);
  writeLine(kFileChannel, " ");
  host::trace("append: blank line");
  // Every appendix line longer than one byte, up to the end of its data.
  const int linesWritten =
      copyLines(kAppendixChannel, kFileChannel, host::tracing() ? traceLine : nullptr) ? 1 : 0;
  const bool blank = withoutTrailingBlanks(marker).empty();
  if (linesWritten == 1 && !blank) {
    writeLine(kFileChannel, marker);
    host::trace([&] { return "append: marker line " + host::traceText(marker); });
  } else {
    host::trace(blank ? "append: no marker line (the marker is blank)"
                      : "append: no marker line (no appendix line was copied)");
  }
  closeChannel(kFileChannel);
  closeChannel(kAppendixChannel);
}

}  // namespace vrix
