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

// A refusal of the access asked for: the retries of opening apply, and the
// access-error rule tells a sharing violation and a write-protected medium
// apart when none is left.
bool denied(Failure failure) {
  return failure == Failure::accessDenied || failure == Failure::readOnlyMedium ||
         failure == Failure::sharingViolation;
}

// What the trace says of the open under way: the name and where it led,
// and what the host last answered; an error raised names it.
struct OpenReport {
  bool active = false;  // only while tracing: nothing is built otherwise
  std::string about;
  std::size_t named = 0;  // the length of `about` before the host's answer
  bool created = false;
};

OpenReport& report() {
  static OpenReport instance;
  return instance;
}

void describe(std::string text) {
  OpenReport& open = report();
  if (!open.active) return;
  open.about = std::move(text);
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

// Raises the error of a failure that no retry applies to: a missing
// directory, no handle, a refused access and the fixed ones by the host
// table, anything else as `otherwise`.
[[noreturn]] void failedWith(Failure failure, int otherwise) {
  if (failure == Failure::pathNotFound) raiseError(76);
  if (failure == Failure::noHandle) raiseError(67);
  if (denied(failure)) raiseError(accessError(failure));
  if (int fixed = fixedError(failure)) raiseError(fixed);
  raiseError(otherwise);
}

// The error for a failure of the first open that the mode does not retry.
[[noreturn]] void openFailed(Failure failure, Mode mode) {
  failedWith(failure, mode == Mode::Input ? 53 : 75);
}

// How a fallback treats a file held elsewhere: at once when an open it
// falls back from met it so, and so has waited for it already.
host::WhenHeld afterRefusal(bool heldBefore) {
  return heldBefore ? host::WhenHeld::reportAtOnce : host::WhenHeld::wait;
}

// The retries after a denied open: Binary falls back to write-only, then
// read-only access; Append only tells a write-only file apart (75).
host::Opened retryDenied(const std::string& path, Mode mode, Failure failure) {
  if (mode == Mode::Input) raiseError(accessError(failure));
  host::Opened opened = host::openExisting(path, Access::writeOnly,
                                           afterRefusal(failure == Failure::sharingViolation));
  heard(opened.status);
  if (mode == Mode::Append) {
    if (opened.status.ok()) {
      (void)host::closeHandle(opened.handle);
      raiseError(75);
    }
  } else if (opened.status.ok()) {
    return opened;
  } else if (denied(opened.status.failure)) {
    const bool heldBefore =
        failure == Failure::sharingViolation || opened.status.failure == Failure::sharingViolation;
    opened = host::openExisting(path, Access::readOnly, afterRefusal(heldBefore));
    heard(opened.status);
    if (opened.status.ok()) return opened;
  }
  if (denied(opened.status.failure)) raiseError(accessError(opened.status.failure));
  openFailed(opened.status.failure, mode);
}

// Creates a missing file for Append or Binary and opens it again.
host::Opened createAndOpen(const std::string& path, Mode mode) {
  const host::Status created = host::createEmpty(path);
  heard(created);
  report().created = created.ok();
  if (!created.ok()) {
    switch (created.failure) {
      case Failure::fileNotFound: raiseError(53);
      case Failure::accessDenied: raiseError(75);
      // No room in the directory for a new entry, or no handle for it.
      case Failure::diskFull:
      case Failure::noHandle: raiseError(67);
      default:
        if (int fixed = fixedError(created.failure)) raiseError(fixed);
        raiseError(75);
    }
  }
  host::Opened opened = host::openExisting(path, accessOf(mode));
  heard(opened.status);
  if (opened.status.ok()) return opened;
  if (denied(opened.status.failure)) return retryDenied(path, mode, opened.status.failure);
  if (opened.status.failure == Failure::fileNotFound) raiseError(53);
  if (int fixed = fixedError(opened.status.failure)) raiseError(fixed);
  raiseError(75);
}

// A lookup step that failed otherwise than on a missing directory: the
// entry may well be there, so it is neither taken as missing nor created
// beside under another spelling.
[[noreturn]] void lookupFailed(Failure failure) { raiseError(lookupError(failure)); }

// `first`, when there is one, is the answer to the first open of `path`
// already made.
host::Opened openOnHost(const std::string& path, Mode mode,
                        const std::optional<host::Opened>& first) {
  host::Opened opened = first ? *first : host::openExisting(path, accessOf(mode));
  heard(opened.status);
  if (opened.status.ok()) return opened;
  const Failure failure = opened.status.failure;
  if (failure == Failure::fileNotFound && mode != Mode::Input) return createAndOpen(path, mode);
  if (denied(failure)) return retryDenied(path, mode, failure);
  openFailed(failure, mode);
}

// The open once the name has led somewhere: `target` is a device, a disk
// file to be looked up, or (neither) a host path to be opened as it is.
void openNamed(NamedFile target, const Text& name, int channel, int recordLength, int mode) {
  if (channel == 0) raiseError(52);
  if (findChannel(channel) != nullptr) raiseError(55);
  if (recordLength != kDefaultRecordLength && (recordLength < 1 || recordLength > 32767)) {
    raiseError(5);
  }
  const int code = mode & 0xFF;
  if (code != static_cast<int>(Mode::Input) && code != static_cast<int>(Mode::Append) &&
      code != static_cast<int>(Mode::Binary)) {
    raiseError(5);
  }
  const Mode wanted = static_cast<Mode>(code);
  if (report().active) {
    const bool hostFile = !target.disk && !target.device;
    describe("open " + host::traceText(name) + " for " + modeName(wanted) + " on channel " +
             std::to_string(channel) + ": " +
             (hostFile ? std::string("the caller's host file") : host::traceText(target.key)));
  }

  // Any number of channels may read one file, but none may while it is
  // being appended to, and an Append channel needs the file to itself.
  // Both tests pass over the numbers below the first open channel, and
  // over all of them when none is open, as at every open of a typical run.
  const int firstOpen = firstOpenChannel();
  for (int other = firstOpen; other != 0 && other <= kLastChannel; ++other) {
    const Channel* open = findChannel(other);
    if (open == nullptr || open->canonicalName != target.key) continue;
    if (wanted == Mode::Append || open->mode == Mode::Append) raiseError(55);
  }

  std::optional<host::Opened> first;
  if (target.disk) {
    host::FoundFile found = host::openByName(target.canonical.drive, target.canonical.components,
                                             target.canonical.exactCount, accessOf(wanted));
    if (!found.name.status.ok()) {
      heard(found.name.status);
      lookupFailed(found.name.status.failure);
    }
    target.hostPath = std::move(found.name.path);
    first = found.firstOpen;
  }
  if (report().active && (target.disk || target.device)) {
    describe(report().about + " at " + host::traceText(target.hostPath));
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
        raiseError(55);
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
    raiseError(7);
  }
  record->number = static_cast<std::uint8_t>(channel);
  record->mode = wanted;
  record->handle = opened.handle;
  record->characterDevice = opened.characterDevice;
  if (record->characterDevice && !host::setUntranslated(record->handle).ok()) {
    (void)host::closeHandle(record->handle);
    raiseError(57);
  }
  Channel& entered = *record;
  addChannel(std::move(record));
  if (wanted == Mode::Append && !entered.characterDevice) positionForAppend(entered);
  if (report().active) host::trace(report().about + (report().created ? ": created" : ": opened"));
}

// The checks every open makes before the name is read.
void beginOpen(const Text& name, int channel, SourcePlace where) {
  enterOperation(where);
  if (channel > kLastChannel || channel < 0) raiseError(52);
  if (name.empty()) raiseError(52);
  report() = OpenReport{};
  report().active = host::tracing();
  if (report().active) describe("open " + host::traceText(name));
}

}  // namespace

void openChannel(const Text& name, int channel, int recordLength, int mode, SourcePlace where) {
  beginOpen(name, channel, where);
  openNamed(namedFile(name), name, channel, recordLength, mode);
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
