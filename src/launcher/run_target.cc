#include "launcher/run_target.h"

#include <utility>

#include "channels/canonical_name.h"
#include "channels/host_drives.h"
#include "channels/host_failure.h"
#include "channels/host_file.h"
#include "channels/named_file.h"
#include "channels/open_channel.h"
#include "host/caller_file.h"
#include "host/command_word.h"
#include "host/host.h"
#include "host/trace.h"
#include "launcher/command_names.h"

namespace vrix {
namespace {

// The DOS name of a host file: its drive and its components as the name
// rules would write them, where every one of them fits those rules as it
// is spelled (a long name has none).
std::optional<Text> dosNameOf(const std::string& path) {
  const std::optional<host::DriveLocation> location = host::driveLocationOf(path);
  if (!location) return std::nullopt;
  Text written = {location->drive, ':', '\\'};
  for (std::size_t i = 0; i < location->components.size(); ++i) {
    if (i > 0) written.push_back('\\');
    written += location->components[i];
  }
  const std::optional<CanonicalName> canonical = canonicalNameIfValid(written, hostDriveView());
  Text folded = written;
  for (char& c : folded) c = foldToUpper(c);
  if (!canonical || canonical->text != folded) return std::nullopt;
  return canonical->text;
}

// The trace's line on how the target is read; a host file's DOS name is
// worked out for it alone.
std::string readingText(const RunTarget& target) {
  if (target.reading == RunTarget::Reading::dosName) {
    return "target " + host::traceText(target.name) +
           ": read as a DOS name (no host file is named so as written)";
  }
  std::string where = " (under no drive)";
  if (host::driveLocationOf(target.hostPath)) {
    const std::optional<Text> dosName = dosNameOf(target.hostPath);
    where = dosName ? " (its DOS name " + host::traceText(*dosName) + ")"
                    : std::string(" (in a drive, with no DOS name)");
  }
  return "target " + host::traceText(target.name) + ": taken as the host file " +
         host::traceText(target.hostPath) + where;
}

std::string entryText(host::CallerFile::Entry entry) {
  switch (entry) {
    case host::CallerFile::Entry::directory: return "a directory";
    case host::CallerFile::Entry::fifo: return "a FIFO";
    case host::CallerFile::Entry::socket: return "a socket";
    case host::CallerFile::Entry::device: return "a device";
    default: return "a host entry of another kind";
  }
}

}  // namespace

RunTarget settleTarget(std::string_view asWritten, const Text& name, SourcePlace where) {
  enterOperation(where);
  RunTarget target;
  target.name = name;
  // A device name is read by the DOS rules, which no host file of the same
  // name stands in for.
  if (devicePrefixOf(name)) {
    target.named = namedFile(name);  // raises for a device this host has not
    host::trace([&] { return "target " + host::traceText(name) + ": a device name"; });
    return target;
  }
  std::optional<CanonicalName> canonical = canonicalNameIfValid(name, hostDriveView());
  if (canonical && reservedDeviceOf(*canonical) != ReservedDevice::none) {
    target.named = namedFile(std::move(*canonical));
    host::trace([&] { return "target " + host::traceText(name) + ": a device name"; });
    return target;
  }
  const host::CallerFile caller = host::findCallerFile(asWritten);
  if (!caller.status.ok()) {
    aboutFile(asWritten);
    raiseError(lookupError(caller.status.failure));
  }
  if (caller.entry == host::CallerFile::Entry::file) {
    target.reading = RunTarget::Reading::hostPath;
    target.hostPath = caller.path;
  } else if (caller.entry != host::CallerFile::Entry::none) {
    // Refused as the open of a directory is refused, and before any
    // command: fitted to 8.3, the name would reach another file, or make
    // one beside the entry the caller meant.
    host::trace([&] {
      return "target " + host::traceText(name) + ": " + host::traceText(asWritten) + " is " +
             entryText(caller.entry) + ", not a file";
    });
    aboutFile(asWritten);
    raiseError(Error::pathFileAccessError);
  } else if (host::holdsEscapedCharacter(name)) {
    // A character that the DOS text cannot hold makes the name no DOS name:
    // the commands are not handed it, as the open would refuse it after them.
    host::trace([&] {
      return "target " + host::traceText(name) +
             ": a character the DOS text cannot hold: no DOS name";
    });
    raiseError(Error::badFileName);
  } else if (canonical && !canonical->network) {
    target.named = namedFile(std::move(*canonical));
  } else {
    checkReachable(name);            // raises the error the name rules meet
    target.named = namedFile(name);  // a network name, where the host has them
  }
  host::trace([&] { return readingText(target); });
  return target;
}

void openTarget(const RunTarget& target, int channel, int mode, SourcePlace where) {
  if (target.reading == RunTarget::Reading::hostPath) {
    openHostFile(target.hostPath, channel, mode, where);
  } else if (target.named) {
    openNamedFile(*target.named, target.name, channel, mode, where);
  } else {
    openChannel(target.name, channel, kDefaultRecordLength, mode, where);
  }
}

std::optional<std::string> targetHostFile(const RunTarget& target) {
  if (target.reading == RunTarget::Reading::hostPath) return target.hostPath;
  const std::optional<host::HostPath> file =
      target.named ? hostFileOf(*target.named) : hostFileOf(target.name);
  if (!file) return std::nullopt;
  return file->path;
}

Text targetWord(const RunTarget& target) {
  if (target.reading == RunTarget::Reading::hostPath) return host::commandWord(target.hostPath);
  return target.named ? fileWord(target.name, hostFileOf(*target.named)) : fileWord(target.name);
}

CommandRoom roomOf(const RunTarget& target) {
  return target.reading == RunTarget::Reading::hostPath ? CommandRoom::host
                                                        : CommandRoom::commandLine;
}

}  // namespace vrix
