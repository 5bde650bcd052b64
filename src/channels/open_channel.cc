#include "channels/open_channel.h"

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "channels/append_position.h"
#include "channels/canonical_name.h"
#include "channels/channel.h"
#include "channels/channel_table.h"
#include "channels/host_failure.h"
#include "channels/named_file.h"
#include "host/trace.h"
#include "termination/error.h"

namespace vrix {
namespace {

using host::Access;
using host::Failure;

Access accessOf(Mode mode) { return mode == Mode::Input ? Access::readOnly : Access::readWrite; }

// What the trace says of the open under way: the name and where it led,
// and what the host last answered; an error raised names it.
struct OpenReport {
  bool active = false;  // only while tracing: nothing is built otherwise
  std::string about;
  std::size_t named = 0;  // the length of `about` before the host's answer
  bool created = false;
  std::string readingOnly;  // why the open took reading only, when it did
};

OpenReport& report() {
  static OpenReport instance;
  return instance;
}

// Names what the open is about, in the text `build()` makes while tracing.
template <typename Build>
void describe(Build&& build) {
  OpenReport& open = report();
  if (!open.active) return;
  open.about = build();
  open.named = open.about.size();
  aboutFile(open.about);
}

const char* modeName(Mode mode) {
  switch (mode) {
    case Mode::Input: return "Input";
    case Mode::Append: return "Append";
    case Mode::Binary: return "Binary";
  }
  return "?";
}

// Notes the host's answer to the last call of the open: a refusal with
// the host's reason, a success by forgetting an earlier refusal.
void heard(const host::Status& status) {
  OpenReport& open = report();
  if (!open.active) return;
  open.about.resize(open.named);
  if (!status.ok()) open.about += ": " + host::failureText(status.code);
  aboutFile(open.about);
}

// A failure of the open that no retry is left for raises the open's error.
[[noreturn]] void openFailed(Failure failure, Mode mode) { raiseError(openError(failure, mode)); }

// How a fallback treats a file held elsewhere: at once when an open it
// falls back from met it so, and so has waited for it already.
host::WhenHeld afterRefusal(bool heldBefore) {
  return heldBefore ? host::WhenHeld::reportAtOnce : host::WhenHeld::wait;
}

// Why the host refused a wider access, in the trace's words.
std::string refusalText(const host::Status& refused) {
  std::string why;
  switch (refused.failure) {
    case Failure::sharingViolation: why = "another program holds the file"; break;
    case Failure::readOnlyMedium: why = "its file system is read-only"; break;
    default: why = "the file may not be written"; break;
  }
  return why + " (" + host::failureText(refused.code) + ")";
}

// Notes, for the trace, that the open took reading only after `both`
// (reading and writing) and `writing` (writing alone) were refused.
void tookReadingOnly(const host::Status& both, const host::Status& writing) {
  OpenReport& open = report();
  if (!open.active) return;
  open.readingOnly = " for reading only: " + refusalText(both);
  if (writing.failure == both.failure && writing.code == both.code) {
    open.readingOnly += ", for reading and writing and for writing alone";
  } else {
    open.readingOnly += " for reading and writing, " + refusalText(writing) + " for writing alone";
  }
}

// The retries after a denied open: Binary falls back to write-only, then
// read-only access; Append only tells a write-only file apart (75).
host::Opened retryDenied(const std::string& path, Mode mode, const host::Status& refused) {
  const Failure failure = refused.failure;
  if (mode == Mode::Input) openFailed(failure, mode);
  host::Opened opened = host::openExisting(path, Access::writeOnly,
                                           afterRefusal(failure == Failure::sharingViolation));
  heard(opened.status);
  if (mode == Mode::Append) {
    if (opened.status.ok()) {
      (void)host::closeHandle(opened.handle);
      raiseError(Error::pathFileAccessError);
    }
  } else if (opened.status.ok()) {
    return opened;
  } else if (refusesAccess(opened.status.failure)) {
    const bool heldBefore =
        failure == Failure::sharingViolation || opened.status.failure == Failure::sharingViolation;
    const host::Status writing = opened.status;
    opened = host::openExisting(path, Access::readOnly, afterRefusal(heldBefore));
    heard(opened.status);
    if (opened.status.ok()) {
      tookReadingOnly(refused, writing);
      return opened;
    }
  }
  openFailed(opened.status.failure, mode);
}

// Creates a missing file for Append or Binary and opens it again.
host::Opened createAndOpen(const std::string& path, Mode mode) {
  const host::Status created = host::createEmpty(path);
  heard(created);
  report().created = created.ok();
  if (!created.ok()) raiseError(creationError(created.failure));
  host::Opened opened = host::openExisting(path, accessOf(mode));
  heard(opened.status);
  if (opened.status.ok()) return opened;
  if (refusesAccess(opened.status.failure)) return retryDenied(path, mode, opened.status);
  raiseError(reopenError(opened.status.failure));
}

// `first`, when there is one, is the answer to the first open of `path`
// already made.
host::Opened openOnHost(const std::string& path, Mode mode,
                        const std::optional<host::Opened>& first) {
  host::Opened opened = first ? *first : host::openExisting(path, accessOf(mode));
  heard(opened.status);
  if (opened.status.ok()) return opened;
  const Failure failure = opened.status.failure;
  if (failure == Failure::fileNotFound && mode != Mode::Input) return createAndOpen(path, mode);
  if (refusesAccess(failure)) return retryDenied(path, mode, opened.status);
  openFailed(failure, mode);
}

// The open once the name has led somewhere: `target` is a device, a disk
// file to be looked up, or (neither) a host path to be opened as it is.
void openNamed(NamedFile target, const Text& name, int channel, int recordLength, int mode) {
  if (channel == 0) raiseError(Error::badFileNameOrNumber);
  if (findChannel(channel) != nullptr) raiseError(Error::fileAlreadyOpen);
  if (recordLength != kDefaultRecordLength && (recordLength < 1 || recordLength > 32767)) {
    raiseError(Error::illegalFunctionCall);
  }
  const int code = mode & 0xFF;
  if (code != static_cast<int>(Mode::Input) && code != static_cast<int>(Mode::Append) &&
      code != static_cast<int>(Mode::Binary)) {
    raiseError(Error::illegalFunctionCall);
  }
  const Mode wanted = static_cast<Mode>(code);
  describe([&] {
    const bool hostFile = !target.disk && !target.device;
    return "open " + host::traceText(name) + " for " + modeName(wanted) + " on channel " +
           std::to_string(channel) + ": " +
           (hostFile ? std::string("the caller's host file") : host::traceText(target.key));
  });

  // Any number of channels may read one file, but none may while it is
  // being appended to, and an Append channel needs the file to itself.
  // Both tests pass over the numbers below the first open channel, and
  // over all of them when none is open, as at every open of a typical run.
  const int firstOpen = firstOpenChannel();
  for (int other = firstOpen; other != 0 && other <= kLastChannel; ++other) {
    const Channel* open = findChannel(other);
    if (open == nullptr || open->canonicalName != target.key) continue;
    if (wanted == Mode::Append || open->mode == Mode::Append) raiseError(Error::fileAlreadyOpen);
  }

  std::optional<host::Opened> first;
  if (target.disk) {
    host::FoundFile found = host::openByName(target.canonical.drive, target.canonical.components,
                                             target.canonical.exactCount, accessOf(wanted));
    if (!found.name.status.ok()) {
      heard(found.name.status);
      raiseError(lookupError(found.name.status.failure));
    }
    target.hostPath = std::move(found.name.path);
    first = found.firstOpen;
  }
  if (target.disk || target.device) {
    describe([&] { return report().about + " at " + host::traceText(target.hostPath); });
  }

  const host::Opened opened = openOnHost(target.hostPath, wanted, first);
  // Two names can reach one file (a link, a directory reached twice, two
  // drives on one directory): the same-file test holds for the file too.
  const host::FileIdentity identity = opened.characterDevice  ? host::FileIdentity{}
                                      : opened.identity.known ? opened.identity
                                                              : host::identityOf(opened.handle);
  if (identity.known) {
    for (int other = firstOpen; other != 0 && other <= kLastChannel; ++other) {
      const Channel* open = findChannel(other);
      if (open == nullptr || !open->identity.sameFileAs(identity)) continue;
      if (wanted == Mode::Append || open->mode == Mode::Append) {
        (void)host::closeHandle(opened.handle);
        raiseError(Error::fileAlreadyOpen);
      }
    }
  }

  std::unique_ptr<Channel> record;
  try {
    record = std::make_unique<Channel>();
    // Binary channels read at positions, not through the buffer; a device
    // is read and written a byte at a time.
    if (wanted == Mode::Binary || opened.characterDevice) {
      record->capacity = 1;
    } else if (recordLength == kDefaultRecordLength) {
      record->capacity = kDefaultCapacity;
    } else {
      record->capacity = static_cast<std::uint16_t>(recordLength);
    }
    record->buffer = std::make_unique<unsigned char[]>(record->capacity);
    record->canonicalName = target.key;
    record->identity = identity;
  } catch (const std::bad_alloc&) {
    (void)host::closeHandle(opened.handle);
    raiseError(Error::outOfMemory);
  }
  record->number = static_cast<std::uint8_t>(channel);
  record->mode = wanted;
  record->handle = opened.handle;
  record->characterDevice = opened.characterDevice;
  record->lengthAtOpen = opened.characterDevice ? -1 : opened.length;
  if (record->characterDevice && !host::setUntranslated(record->handle).ok()) {
    (void)host::closeHandle(record->handle);
    raiseError(Error::deviceIoError);
  }
  Channel& entered = *record;
  addChannel(std::move(record));
  if (wanted == Mode::Append && !entered.characterDevice) positionForAppend(entered);
  host::trace([] {
    return report().about + (report().created ? ": created" : ": opened") + report().readingOnly;
  });
}

// The checks every open makes before the name is read.
void beginOpen(const Text& name, int channel, SourcePlace where) {
  enterOperation(where);
  if (channel > kLastChannel || channel < 0) raiseError(Error::badFileNameOrNumber);
  if (name.empty()) raiseError(Error::badFileNameOrNumber);
  report() = OpenReport{};
  report().active = host::tracing();
  describe([&] { return "open " + host::traceText(name); });
}

}  // namespace

void openChannel(const Text& name, int channel, int recordLength, int mode, SourcePlace where) {
  beginOpen(name, channel, where);
  openNamed(namedFile(name), name, channel, recordLength, mode);
}

void openNamedFile(const NamedFile& named, const Text& name, int channel, int mode,
                   SourcePlace where) {
  beginOpen(name, channel, where);
  openNamed(named, name, channel, kDefaultRecordLength, mode);
}

void openHostFile(const std::string& path, int channel, int mode, SourcePlace where) {
  beginOpen(path, channel, where);
  // The host path is its own key: a file that another name reaches too is
  // told by its identity.
  NamedFile target;
  target.key = path;
  target.hostPath = path;
  openNamed(std::move(target), path, channel, kDefaultRecordLength, mode);
}

}  // namespace vrix
