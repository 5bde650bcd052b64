// Directory listings read with getdents64 into a buffer of the program's
// own, which spares the stat and the allocation of a directory stream, and
// the answers of stats, kept for the stretch of the run.
#include "host/internal/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "host/fault_seam.h"

namespace vrix::host {
namespace {

// What is kept: a few directories (a run looks in two or three), each of a
// size that a listing of every entry may hold without weighing on memory.
constexpr std::size_t kKeptDirectories = 4;
constexpr std::size_t kKeptEntries = 4096;
constexpr std::size_t kKeptNameBytes = std::size_t{128} * 1024;
// A stretch asks about the few entries on the way to its files; they are
// kept in place, with no list of their own to grow.
constexpr std::size_t kKeptAnswers = 8;

struct Kept {
  std::string directory;
  std::vector<ListedEntry> entries;
};

struct KeptAnswer {
  std::string path;
  EntryAnswer answer;
};

struct KeptThings {
  std::vector<Kept> listings;
  std::array<KeptAnswer, kKeptAnswers> answers;
  std::size_t answered = 0;
};

KeptThings& keptThings() {
  static KeptThings instance;
  return instance;
}

std::vector<Kept>& kept() { return keptThings().listings; }

// A listing read from the host a buffer at a time.
struct HostListing {
  int fd = -1;
  // Left as it is: getdents64 fills what is read of it.
  alignas(8) std::array<char, 8192> buffer;
  std::size_t filled = 0;
  std::size_t at = 0;
};

// The next entry, or nullptr at the end or on a failure (errno tells which:
// 0 at the end).
const char* nextEntry(HostListing& listing, unsigned char& type) {
  for (;;) {
    while (listing.at < listing.filled) {
      const char* record = listing.buffer.data() + listing.at;
      unsigned short length = 0;
      std::memcpy(&length, record + offsetof(struct dirent64, d_reclen), sizeof length);
      listing.at += length;
      const char* name = record + offsetof(struct dirent64, d_name);
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      type = static_cast<unsigned char>(record[offsetof(struct dirent64, d_type)]);
      return name;
    }
    const ssize_t got = ::getdents64(listing.fd, listing.buffer.data(), listing.buffer.size());
    if (got <= 0) {
      errno = got == 0 ? 0 : errno;
      return nullptr;
    }
    listing.filled = static_cast<std::size_t>(got);
    listing.at = 0;
  }
}

}  // namespace

const std::vector<ListedEntry>* keptListing(const std::string& directory) {
  for (const Kept& one : kept()) {
    if (one.directory == directory) return &one.entries;
  }
  return nullptr;
}

void forgetListings() {
  kept().clear();
  keptThings().answered = 0;
}

const EntryAnswer* keptAnswer(const std::string& keptAs) {
  const KeptThings& things = keptThings();
  for (std::size_t i = 0; i < things.answered; ++i) {
    if (things.answers[i].path == keptAs) return &things.answers[i].answer;
  }
  return nullptr;
}

EntryAnswer entryAnswer(const std::string& path, const std::string& keptAs) {
  if (const EntryAnswer* kept = keptAnswer(keptAs)) return *kept;
  KeptThings& things = keptThings();
  EntryAnswer answer{injectedFault(Call::stat).error, 0};
  struct stat info {};
  if (answer.code == 0 && ::stat(path.c_str(), &info) != 0) answer.code = errno;
  if (answer.code == 0) answer.mode = info.st_mode;
  // Any other failure (no right to look, a name too long, a failing
  // device) tells nothing of the entry and is asked again.
  const bool tells = answer.code == 0 || answer.code == ENOENT || answer.code == ENOTDIR;
  if (tells && things.answered < kKeptAnswers) {
    KeptAnswer& kept = things.answers[things.answered++];
    kept.path.assign(keptAs);  // in the room an earlier stretch left
    kept.answer = answer;
  }
  return answer;
}

ListingStatus forEachEntry(const std::string& directory, const EntryVisitor& visit) {
  if (const std::vector<ListedEntry>* entries = keptListing(directory)) {
    for (const ListedEntry& entry : *entries) visit(entry.name, entry.type);
    return ListingStatus{};
  }

  int code = injectedFault(Call::listDirectory).error;
  HostListing listing;
  if (code == 0) {
    // Neither the open nor the reads below are among the calls a signal
    // interrupts, so none is retried.
    listing.fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (listing.fd < 0) code = errno;
  }
  if (code == ENOENT || code == ENOTDIR) return ListingStatus{ListingStatus::noDirectory, code};
  if (code != 0) return ListingStatus{ListingStatus::unreadable, code};

  Kept keeping{directory, {}};
  bool keepable = true;
  std::size_t nameBytes = 0;
  ListingStatus status;
  for (;;) {
    // The seam answers for each entry and for the end, so that a listing
    // can fail part-way.
    unsigned char type = DT_UNKNOWN;
    const char* name = nullptr;
    if (!injectedFailure(Call::readDirectory)) name = nextEntry(listing, type);
    if (name == nullptr) {
      if (errno != 0) status = ListingStatus{ListingStatus::unreadable, errno};
      break;
    }
    const std::string_view entry(name);
    visit(entry, type);
    if (!keepable) continue;
    nameBytes += entry.size();
    if (keeping.entries.size() == kKeptEntries || nameBytes > kKeptNameBytes) {
      keepable = false;
      keeping.entries = {};
      continue;
    }
    keeping.entries.push_back(ListedEntry{std::string(entry), type});
  }
  ::close(listing.fd);
  if (status.outcome == ListingStatus::listed && keepable) {
    std::vector<Kept>& all = kept();
    if (all.size() == kKeptDirectories) all.erase(all.begin());
    all.push_back(std::move(keeping));
  }
  return status;
}

}  // namespace vrix::host
