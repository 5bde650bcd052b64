// Every host call of a whole run, failing in turn.
//
// For each main path a clean run is recorded call by call (each attempt of
// a call asks the seam, so a question stands for an attempt); then the path
// is run again once for every call k and every error that call can really
// meet, failing call k alone and, separately, every call from k on. Each
// such run must end either exactly as the clean run did, or with status 255
// and reports whose first message is one that error can raise at that call;
// an error that raises nothing (an interruption, a write the host takes in
// part and then in full, a host without locks) must leave the run exactly
// as the clean one. The target file holds the block whole or not at all:
// exactly its bytes before the run or exactly the clean run's, but where
// putting it back failed too, which a report of its own says; even then it
// loses no byte, holding a prefix of the block over its own bytes. No other
// file of the drive changes.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/fault_seam.h"
#include "support/sandbox.h"
#include "termination/error.h"

namespace vrix::support {
namespace {

using host::Call;
using host::Fault;

// Writes the host takes only in part, standing in the table for errors.
constexpr int kShortWrite = -1;     // takes nothing and refuses the rest
constexpr int kShortAfterOne = -2;  // takes one byte and refuses the rest
constexpr int kPartThenMore = -3;   // takes one byte, then the rest
constexpr int kPartThenEio = -4;    // takes one byte, then fails with EIO
constexpr int kPartThenFull = -5;   // takes one byte, then finds no room

// The errors each call can really meet, and the numbered errors each may
// raise wherever that call stands in a run. EINTR stands with the calls a
// signal can interrupt (not stat, nor a listing) and raises nothing.
const std::map<Call, std::map<int, std::set<int>>>& faultTable() {
  static const std::map<Call, std::map<int, std::set<int>>> table = {
      // The open that follows a creation raises 75 for want of a handle.
      {Call::open,
       {{EINTR, {}},
        {ENOENT, {53, 76}},
        {EACCES, {75}},
        {EMFILE, {67, 75}},
        {ENFILE, {67, 75}},
        {ETXTBSY, {70, 75}},
        {EROFS, {70, 75}},
        {EIO, {57}},
        {ENOMEM, {7}},
        {ENAMETOOLONG, {64}}}},
      {Call::create,
       {{EINTR, {}}, {EACCES, {75}}, {ENOSPC, {67}}, {EROFS, {70}}, {EIO, {57}}, {EMFILE, {67}}}},
      {Call::read, {{EINTR, {}}, {EIO, {57}}, {EACCES, {75}}}},
      // A write the host takes in part goes on; one that stops for want of
      // room is a full disk, one that fails otherwise is that failure.
      {Call::write,
       {{EINTR, {}},
        {ENOSPC, {61}},
        {EFBIG, {61}},
        {EDQUOT, {61}},
        {EIO, {57}},
        {kShortWrite, {61}},
        {kShortAfterOne, {61}},
        {kPartThenMore, {}},
        {kPartThenEio, {57}},
        {kPartThenFull, {61}}}},
      {Call::seek, {{EIO, {57, 63}}, {EINVAL, {63, 75}}}},
      // Cutting the target back is asked only to put it back after a failure.
      {Call::truncate, {{EINTR, {}}, {EIO, {57}}}},
      // An interrupted close is done, as on Linux.
      {Call::close, {{EINTR, {}}, {EIO, {57}}, {ENOSPC, {61}}, {EDQUOT, {61}}}},
      // A lookup step that fails otherwise than with "no such entry" is
      // never taken for a missing file.
      {Call::stat,
       {{EACCES, {75}},
        {EIO, {57}},
        {ESTALE, {57}},
        {ELOOP, {75}},
        {EOVERFLOW, {75}},
        {ENOENT, {53, 76}},
        {ENOTDIR, {53, 76}}}},
      {Call::listDirectory, {{EACCES, {75}}, {EIO, {57}}}},
      // A listing failing after some entries, or at its end.
      {Call::readDirectory, {{EIO, {57}}}},
      {Call::currentDirectory, {{EACCES, {68}}, {ENOENT, {68}}}},
      {Call::spawn, {{EAGAIN, {7}}, {ENOMEM, {7}}, {ENOENT, {5}}, {EACCES, {5}}}},
      {Call::wait, {{EINTR, {}}, {ECHILD, {5, 7}}}},
      // A step of the target lock that fails ends the run with its error;
      // the run never goes on without the lock.
      {Call::lock, {{EINTR, {}}, {ENOLCK, {70}}, {EIO, {57}}}},
  };
  return table;
}

// Calls seen by a run in the child, shared with the test through memory
// that survives the fork.
struct CallLog {
  int count;
  Call calls[8192];
};

CallLog* sharedLog() {
  static CallLog* log = static_cast<CallLog*>(
      mmap(nullptr, sizeof(CallLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  return log;
}

struct Path {
  const char* name;
  std::vector<std::string> args;
  Settings settings;
  std::optional<std::string> target;  // the target's bytes before the run, if any
  std::string appendix;               // the appendix's bytes
  // Where the target is stored: a missing one is created under the name as
  // given.
  std::string stored = "note.txt";
};

void PrintTo(const Path& path, std::ostream* out) { *out << path.name; }

std::vector<Path> mainPaths() {
  std::string longAppendix;
  for (int line = 0; line < 40; ++line) {
    longAppendix += "appendix line " + std::to_string(line) + " with some words\r\n";
  }
  Settings skip;
  skip.skipSwitch = "1";
  return {
      {"NoArgument", {}, {}, "Hello\r\n", "Regards,\r\n"},
      {"SkipSwitchSet", {"note.txt"}, skip, "Hello\r\n", "Regards,\r\n"},
      {"MarkerFound", {"note.txt"}, {}, "Hello\r\n-- MARK --\r\n", "Regards,\r\n"},
      {"FullAppend", {"note.txt"}, {}, "Hello\r\n\x1A", longAppendix},
      {"EmptyAppendix", {"note.txt"}, {}, "Hello\r\n", ""},
      // The scan creates the target.
      {"MissingTarget", {"note.txt"}, {}, std::nullopt, "Regards,\r\n", "NOTE.TXT"},
      // A DOS name for a file stored in lower case: each open of it is the
      // lookup's own, which opens the lower-case spelling in place of a stat.
      {"DosNameTarget", {"NOTE.TXT"}, {}, "Hello\r\n", "Regards,\r\n"},
  };
}

// The files of the drive are stored in lower case, and the home directory
// in mixed case, so that the names the program looks up take each branch
// of a lookup: found under the name in lower case, and found by reading a
// directory, whose listing then serves the next names until a command
// runs.
void prepare(const Sandbox& box, const Path& path) {
  Settings settings = path.settings;
  settings.preCommand = "sh Home/pre.sh";
  box.setUp(settings);
  const std::string log = box.path("log.txt");
  std::filesystem::rename(box.path("HOME"), box.path("Home"));
  std::filesystem::rename(box.path("Home/SIG.TXT"), box.path("Home/sig.txt"));
  std::filesystem::rename(box.path("Home/PRE.SH"), box.path("Home/pre.sh"));
  if (path.target) box.put("note.txt", *path.target);
  box.put("Home/sig.txt", path.appendix);
}

// Every file of the drive and its bytes.
std::map<std::string, std::string> driveContents(const Sandbox& box) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(box.drive.path)) {
    const std::string name = entry.path().string().substr(box.drive.path.size() + 1);
    contents[name] = entry.is_regular_file() ? readFile(entry.path().string()) : "<dir>";
  }
  return contents;
}

// The drive after a run: the target and the log aside, exactly as before.
std::string driveChanges(const Path& path, const std::map<std::string, std::string>& before,
                         std::map<std::string, std::string> after) {
  after.erase("log.txt");
  std::map<std::string, std::string> expected = before;
  expected.erase(path.stored);
  after.erase(path.stored);
  std::string changes;
  for (const auto& [name, bytes] : after) {
    const auto was = expected.find(name);
    if (was == expected.end()) {
      changes += "new " + name + "; ";
    } else if (was->second != bytes) {
      changes += "changed " + name + "; ";
    }
  }
  for (const auto& [name, bytes] : expected) {
    if (after.count(name) == 0) changes += "gone " + name + "; ";
  }
  return changes;
}

// The calls that look a name up: when one made for a command's name fails,
// the command gets the name as written, and the run may go on as the clean
// one did with other words in the commands.
bool looksUp(Call call) {
  return call == Call::stat || call == Call::listDirectory || call == Call::readDirectory ||
         call == Call::currentDirectory;
}

// Whether a signal can interrupt `call`.
bool interruptible(Call call) {
  const auto row = faultTable().find(call);
  return row != faultTable().end() && row->second.count(EINTR) == 1;
}

// Whether call k failing with `error` is tried onward too, every call from
// k on failing with it. Not for the writes taken in part and then refused,
// whose second answer already is what follows; nor from an entry of a
// listing, where the entries read before are thrown away and the run goes
// as when the listing itself fails onward. An error that raises nothing is
// tried onward only where the hook keeps it harmless.
bool triedOnward(Call call, int error, const std::set<int>& raises) {
  if (error == kPartThenEio || error == kPartThenFull || call == Call::readDirectory) return false;
  return !raises.empty() || error == EINTR || error == kPartThenMore;
}

std::string describe(int error) {
  switch (error) {
    case kShortWrite: return "a write taking nothing";
    case kShortAfterOne: return "a write taking one byte";
    case kPartThenMore: return "a write taking one byte, then the rest";
    case kPartThenEio: return "a write taking one byte, then EIO";
    case kPartThenFull: return "a write taking one byte, then ENOSPC";
    default: return strerror(error);
  }
}

// The seam's answers in a faulty run: question k alone, or every question
// from k on, meets `error`.
struct Injection {
  int failing = 0;
  int error = 0;
  bool onward = false;
  int seen = -1;
  bool retrying = false;   // the next question retries an interrupted attempt
  bool following = false;  // the next write goes on from one taken in part
};

Fault answer(Injection& injection, Call call) {
  ++injection.seen;
  if (injection.retrying) {
    // Interrupting the retry too would, onward, keep the call retrying for
    // ever: each call is interrupted once.
    injection.retrying = false;
    return Fault{};
  }
  if (injection.following && call == Call::write) {
    injection.following = false;
    return Fault{injection.error == kPartThenEio ? EIO : ENOSPC};
  }
  const bool hit =
      injection.onward ? injection.seen >= injection.failing : injection.seen == injection.failing;
  if (!hit) return Fault{};
  switch (injection.error) {
    case EINTR:
      if (!interruptible(call)) return Fault{};
      injection.retrying = call != Call::close;  // a close is done, not retried
      return Fault{EINTR};
    case kShortWrite: return call == Call::write ? Fault{0, 0} : Fault{};
    case kShortAfterOne: return call == Call::write ? Fault{0, 1} : Fault{};
    case kPartThenMore: return call == Call::write ? Fault{0, -1, 1} : Fault{};
    case kPartThenEio:
    case kPartThenFull:
      if (call != Call::write) return Fault{};
      injection.following = true;
      return Fault{0, -1, 1};
    default: return Fault{injection.error};
  }
}

host::FaultHook injecting(int failing, int error, bool onward) {
  return [injection = Injection{failing, error, onward}](Call call) mutable {
    return answer(injection, call);
  };
}

// Where appending starts: over the first end-of-file mark among the last
// 128 bytes, else at the end.
std::size_t appendOffset(const std::string& target) {
  const std::size_t start = target.size() > 128 ? target.size() - 128 : 0;
  const std::size_t mark = target.find('\x1A', start);
  return mark == std::string::npos ? target.size() : mark;
}

// Whether `after` is `before` with a prefix of the clean run's appended
// bytes laid over it from the append offset on.
bool keepsEveryByte(const std::string& before, const std::string& clean, const std::string& after) {
  if (after.size() < before.size()) return false;
  const std::size_t at = appendOffset(before);
  if (after.compare(0, at, before, 0, at) != 0) return false;
  const std::string appended = clean.size() > at ? clean.substr(at) : std::string();
  for (std::size_t n = 0; n <= appended.size(); ++n) {
    std::string expected = before;
    if (expected.size() < at + n) expected.resize(at + n);
    expected.replace(at, n, appended, 0, n);
    if (expected == after) return true;
  }
  return false;
}

// The messages of the reports in `output`, or nullopt when it is not a
// run of well-formed reports.
std::optional<std::vector<std::string>> reportMessages(const std::string& output) {
  std::vector<std::string> messages;
  const std::string middle = " in module VRIX     at address ";
  std::size_t at = 0;
  while (at < output.size()) {
    if (output.compare(at, 2, "\r\n") != 0) return std::nullopt;
    const std::size_t mid = output.find(middle, at + 2);
    if (mid == std::string::npos) return std::nullopt;
    messages.push_back(output.substr(at + 2, mid - at - 2));
    at = mid + middle.size() + 9;
    if (at + 2 > output.size() || output.compare(at, 2, "\r\n") != 0) return std::nullopt;
    at += 2;
  }
  return messages;
}

struct Outcome {
  RunResult run;
  std::string target;
  std::string log;
  std::string driveChanges;  // what changed on the drive beside the target
};

Outcome runPath(const Path& path, host::FaultHook hook,
                const std::vector<int>& closedHandles = {}) {
  Sandbox box;
  prepare(box, path);
  const auto before = driveContents(box);
  InProcessOptions options = box.inProcess(path.args);
  options.hook = std::move(hook);
  options.closedHandles = closedHandles;
  Outcome outcome;
  outcome.run = runInProcess(options);
  outcome.target = box.exists(path.stored) ? box.get(path.stored) : std::string();
  outcome.log = box.exists("log.txt") ? box.log() : std::string();
  outcome.driveChanges = driveChanges(path, before, driveContents(box));
  return outcome;
}

// A clean run of `path`, and the seam's questions in it.
struct CleanRun {
  Outcome outcome;
  std::vector<Call> calls;
};

CleanRun recordClean(const Path& path) {
  CallLog* log = sharedLog();
  if (log == MAP_FAILED) throw std::runtime_error("no shared memory for the call log");
  log->count = 0;
  CleanRun clean;
  clean.outcome = runPath(path, [log](Call call) {
    if (log->count < 8192) log->calls[log->count] = call;
    ++log->count;
    return Fault{};
  });
  clean.calls.assign(log->calls, log->calls + std::min(log->count, 8192));
  return clean;
}

class FaultMatrix : public ::testing::TestWithParam<Path> {};

TEST_P(FaultMatrix, EveryCallFailingEndsCleanlyOrWithItsReport) {
  const Path& path = GetParam();
  const CleanRun recorded = recordClean(path);
  const Outcome& clean = recorded.outcome;
  const std::vector<Call>& calls = recorded.calls;
  ASSERT_EQ(clean.run.status, path.name == std::string("EmptyAppendix") ? 255 : 0)
      << clean.run.output;
  ASSERT_EQ(clean.driveChanges, "");
  ASSERT_FALSE(calls.empty());

  int tried = 0;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const auto row = faultTable().find(calls[k]);
    if (row == faultTable().end()) continue;
    for (const auto& [error, raises] : row->second) {
      for (const bool onward : {false, true}) {
        if (onward && !triedOnward(calls[k], error, raises)) continue;
        const Outcome faulty = runPath(path, injecting(static_cast<int>(k), error, onward));
        ++tried;
        const std::string what = std::string(host::callName(calls[k])) + " #" + std::to_string(k) +
                                 " failing with " + describe(error) +
                                 (onward ? " onward" : " once");
        SCOPED_TRACE(what);

        const std::string before = path.target.value_or("");
        if (faulty.target != before && faulty.target != clean.target) {
          ASSERT_TRUE(keepsEveryByte(before, clean.target, faulty.target))
              << "target afterwards: " << ::testing::PrintToString(faulty.target);
          const auto told = reportMessages(faulty.run.output);
          ASSERT_TRUE(told && told->size() >= 2)
              << "part of the block stays unreported: " << ::testing::PrintToString(faulty.target)
              << ::testing::PrintToString(faulty.run.output);
        }
        // No second file beside the target, no other file touched.
        ASSERT_EQ(faulty.driveChanges, "");
        if (raises.empty()) {
          // Nothing to report: the run ends as the clean one, to the byte.
          EXPECT_EQ(faulty.run.status, clean.run.status);
          EXPECT_EQ(faulty.run.output, clean.run.output);
          EXPECT_EQ(faulty.target, clean.target);
          EXPECT_EQ(faulty.log, clean.log);
          continue;
        }
        if (faulty.run.status == clean.run.status && faulty.run.output == clean.run.output &&
            faulty.target == clean.target && (faulty.log == clean.log || looksUp(calls[k]))) {
          continue;  // the failed call could not matter
        }
        // The outside programs ran in the clean run's order, up to where
        // the fault stopped the run.
        if (!looksUp(calls[k])) {
          ASSERT_EQ(clean.log.compare(0, faulty.log.size(), faulty.log), 0) << faulty.log;
        }
        ASSERT_EQ(faulty.run.status, 255) << faulty.run.output;
        const auto messages = reportMessages(faulty.run.output);
        ASSERT_TRUE(messages && !messages->empty()) << ::testing::PrintToString(faulty.run.output);
        // Failing every call from k on, the first report may come from any
        // later call that meets the same error.
        std::set<std::string> allowed;
        for (int number : raises) allowed.insert(std::string(errorMessage(number)));
        if (onward) {
          for (const auto& [call, errors] : faultTable()) {
            const auto same = errors.find(error);
            if (same == errors.end()) continue;
            for (int number : same->second) allowed.insert(std::string(errorMessage(number)));
          }
          // The start of a command fails with 5 for every reason but want
          // of memory or processes.
          allowed.insert(std::string(errorMessage(5)));
        }
        if (path.name == std::string("EmptyAppendix")) {
          // The clean run's own error stands first when the fault only
          // touches its fatal end.
          allowed.insert(std::string(errorMessage(62)));
        }
        EXPECT_TRUE(allowed.count(messages->front()) == 1) << "first report: " << messages->front();
        // A further report only comes from a close during the fatal end;
        // at most the two channels of a run can fail to close.
        EXPECT_LE(messages->size(), 3u);
        if (!onward) {
          EXPECT_LE(messages->size(), 2u);
        }
      }
    }
  }
  std::cout << "fault matrix, " << path.name << ": " << calls.size() << " host calls, " << tried
            << " runs tried\n";
}

// Runs `path` with the standard handles `closed`, as a careless parent may
// start the program. A file the run opens must not take the place of one of
// them, or a report meant for standard output would land in it: each run,
// clean or with a read, write or close of an open file failing, must leave
// the drive exactly as the same run with the standard handles open.
void expectNoReportLands(const Path& path, const std::vector<int>& closed) {
  const CleanRun recorded = recordClean(path);
  std::vector<int> failing = {-1};  // the clean run first
  for (std::size_t k = 0; k < recorded.calls.size(); ++k) {
    const Call call = recorded.calls[k];
    if (call == Call::read || call == Call::write || call == Call::close) {
      failing.push_back(static_cast<int>(k));
    }
  }
  for (const int k : failing) {
    SCOPED_TRACE(k < 0 ? std::string("clean")
                       : std::string(host::callName(recorded.calls[static_cast<std::size_t>(k)])) +
                             " #" + std::to_string(k) + " failing with EIO");
    const host::FaultHook hook = k < 0 ? host::FaultHook{} : injecting(k, EIO, false);
    const Outcome open = runPath(path, hook);
    const Outcome closedRun = runPath(path, hook, closed);
    EXPECT_EQ(closedRun.target.find(" in module VRIX "), std::string::npos)
        << ::testing::PrintToString(closedRun.target);
    EXPECT_EQ(closedRun.target, open.target);
    EXPECT_EQ(closedRun.driveChanges, "");
    EXPECT_EQ(closedRun.run.status, open.run.status);
    EXPECT_EQ(closedRun.run.output, "");
    EXPECT_EQ(closedRun.log, open.log);
  }
}

TEST_P(FaultMatrix, ClosedStandardHandlesTakeNoReport) {
  expectNoReportLands(GetParam(), {0, 1, 2});
}

// Standard output alone closed: the first file the run opens is the
// lowest free descriptor, 1.
TEST_P(FaultMatrix, AClosedStandardOutputTakesNoReport) {
  // Unguarded, a report raised while the target is open as descriptor 1
  // would land in it.
  expectNoReportLands(GetParam(), {1});
}

// An open that fails for a reason no retry applies to is reported, also
// one that a lookup makes in place of a stat: that attempt is the file's
// first open, and its failure that open's failure.
TEST_P(FaultMatrix, EveryFailedOpenIsReported) {
  const Path& path = GetParam();
  const CleanRun recorded = recordClean(path);
  const std::map<int, std::set<int>>& raises = faultTable().at(Call::open);
  for (std::size_t k = 0; k < recorded.calls.size(); ++k) {
    if (recorded.calls[k] != Call::open) continue;
    for (const int error : {EMFILE, ENFILE, EIO, ENOMEM, ENAMETOOLONG}) {
      SCOPED_TRACE("open #" + std::to_string(k) + " failing with " + describe(error));
      const Outcome faulty = runPath(path, injecting(static_cast<int>(k), error, false));
      EXPECT_EQ(faulty.run.status, 255);
      std::set<std::string> allowed;
      for (int number : raises.at(error)) allowed.insert(std::string(errorMessage(number)));
      const auto messages = reportMessages(faulty.run.output);
      EXPECT_TRUE(messages && !messages->empty() && allowed.count(messages->front()) == 1)
          << ::testing::PrintToString(faulty.run.output);
      EXPECT_EQ(faulty.driveChanges, "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(MainPaths, FaultMatrix, ::testing::ValuesIn(mainPaths()),
                         [](const ::testing::TestParamInfo<Path>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace vrix::support
