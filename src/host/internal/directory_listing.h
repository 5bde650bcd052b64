// The entries of a directory, for looking names up ignoring case: listed
// once and kept until something may have changed the directory, so that
// the lookups of one stretch of the run (the locator, the settings, the
// target named to a command) list each directory once.
//
// What may change a directory is the program creating a file and a command
// it runs; both forget every kept listing. Another program working in the
// directory at the same moment is a race that a fresh listing could lose
// as well.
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

// Forgets every kept listing.
void forgetListings();

}  // namespace vrix::host
