// The entries of a directory, for looking names up ignoring case: listed
// once and kept until something may have changed the directory, so that
// the lookups of one stretch of the run (the locator, the settings, the
// target named to a command) list each directory once. The host's answer
// about one entry (what a stat finds at a path) is kept the same way, so
// that the questions of one stretch that meet at one entry (the caller's
// own name and the DOS lookup of the same file, the target lock's host
// file and the open after it) ask the host once.
//
// What may change a directory is the program creating a file and a command
// it runs; both forget every kept listing and answer. Another program
// working in the directory at the same moment is a race that a fresh
// listing could lose as well.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vrix::host {

struct ListedEntry {
  std::string name;
  unsigned char type = 0;  // the kind as the listing tells it (DT_*)
};

struct ListingStatus {
  enum Outcome : std::uint8_t { listed, noDirectory, unreadable } outcome = listed;
  int code = 0;  // why the directory could not be listed
};

using EntryVisitor = std::function<void(std::string_view name, unsigned char type)>;

// Hands each entry of `directory` to `visit`, from the kept listing when
// there is one, else from the host: opening the listing asks the seam
// (Call::listDirectory), and so does each entry read and the end
// (Call::readDirectory). When the listing fails part-way, what was handed
// on before is of no use. A directory of a few thousand entries is kept.
ListingStatus forEachEntry(const std::string& directory, const EntryVisitor& visit);

// The kept listing of `directory`, or nullptr; never asks the host.
const std::vector<ListedEntry>* keptListing(const std::string& directory);

// What a stat of an entry found: `code` 0 and the entry's mode (the
// st_mode bits), or the host's error code.
struct EntryAnswer {
  int code = 0;
  unsigned mode = 0;
};

// The host's answer about the entry at `path`: the one kept under `keptAs`
// when this stretch of the run asked already, else a stat of `path`, asked
// through the seam (Call::stat) and kept under `keptAs` when it tells of
// the entry (found, or no such entry: ENOENT, ENOTDIR). `keptAs` is the
// absolute path of the same entry where `path` is relative to the working
// directory, else `path` itself. A stat is not among the calls a signal
// interrupts, so it is not retried.
EntryAnswer entryAnswer(const std::string& path, const std::string& keptAs);

// The answer kept under `keptAs` in this stretch of the run, or nullptr;
// never asks the host.
const EntryAnswer* keptAnswer(const std::string& keptAs);

// Forgets every kept listing and every kept answer.
void forgetListings();

}  // namespace vrix::host
