// The operating-system layer: every call the program makes to its host.
//
// One header for every host; the build picks the files that implement it
// (*_posix.cc here). Nothing above this layer names a system call, an
// errno value or a host path rule. Every call reports failure through a
// Status whose Failure sorts the host's own report; the channels turn that
// into numbered errors. Interrupted calls are retried here, never above.
//
// Every file and process call passes through the fault seam (fault_seam.h),
// so a test can make the Nth call fail with a chosen host error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrix::host {

// The kinds of host failure the program tells apart.
enum class Failure : std::uint8_t {
  none,
  fileNotFound,      // the last component of the name does not exist
  pathNotFound,      // a directory on the way does not exist
  noHandle,          // no free file handle
  accessDenied,      // the host refuses the access asked for
  sharingViolation,  // the file is busy or locked elsewhere
  readOnlyMedium,    // the file system is mounted read-only
  diskFull,          // no room, a quota, or a file-size limit
  deviceIo,          // the device failed
  unknownUnit,       // no such device or unit
  notReady,          // no medium in the drive
  unknownMedium,     // the medium is of a kind the host cannot read
  noMemory,          // no memory, or no process slot, for the request
  nameTooLong,       // the host rejects the name's length
  other,             // anything else
};

struct Status {
  Failure failure = Failure::none;
  int code = 0;  // the host's own error code, for traces and tests
  [[nodiscard]] bool ok() const { return failure == Failure::none; }
};

// Sorts a host error code (errno here) into a Failure.
Failure classify(int code);

// The host's own words for an error code, for the trace.
std::string failureText(int code);

using Handle = int;

enum class Access : std::uint8_t { readOnly, writeOnly, readWrite };

// ---- Files --------------------------------------------------------------

// What the host knows a file by, whatever name reached it: device and inode
// here, volume serial number and file index on Windows.
struct FileIdentity {
  bool known = false;  // the host could tell
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  [[nodiscard]] bool sameFileAs(const FileIdentity& other) const {
    return known && other.known && volume == other.volume && file == other.file;
  }
};

struct Opened {
  Status status;
  Handle handle = -1;
  bool characterDevice = false;  // the host reports a character device
  // The file's identity when the open learnt it on the way; else unknown,
  // and identityOf tells it.
  FileIdentity identity;
  // A regular file's length, when the open learnt it on the way; else -1.
  std::int64_t length = -1;
};

// What an open does about a file that another program holds (a sharing
// violation): a host whose files can be held so tries it again for a
// short, bounded while; an open that falls back to another access right
// after such a wait of its own reports it at once.
enum class WhenHeld : std::uint8_t { wait, reportAtOnce };

// Opens an existing file with `access`; never creates or truncates. A
// directory is refused as accessDenied. The handle is not inherited by
// commands the program runs.
Opened openExisting(const std::string& path, Access access, WhenHeld whenHeld = WhenHeld::wait);

// Creates `path` as an empty file with ordinary attributes (0666 less the
// umask) and closes it again. An existing file is left as it is.
Status createEmpty(const std::string& path);

struct Transferred {
  Status status;
  std::size_t count = 0;
};

// Reads up to `size` bytes at the current position, as many as the file
// holds up to that size. A count below `size` with an ok status means the
// end of the file was reached. A failure has a count of 0, even when bytes
// had arrived before it.
Transferred readBytes(Handle handle, void* into, std::size_t size);

// Reads up to `size` bytes at the current position, as many as the host
// hands over at once: at least one, or none at the end of the file. For a
// reader that asks again when it needs more, this spares the question that
// only finds the end.
Transferred readSome(Handle handle, void* into, std::size_t size);

// Writes `size` bytes at the current position. When the host takes part of
// them and then refuses the rest for want of room (a full disk, a quota, a
// file-size limit), the status is ok and the count tells how many it took
// (a short write); any other refusal is a failure, with a count of 0 (the
// bytes taken before it stay in the file).
Transferred writeBytes(Handle handle, const void* from, std::size_t size);

struct ReadAt {
  Status placing;  // the read could not be put at the offset
  Transferred read;
};

// Reads up to `size` bytes at `offset` from the start, as readBytes does
// at the current position, as one call where the host has one; where the
// position is afterwards is not said.
ReadAt readBytesAt(Handle handle, std::int64_t offset, void* into, std::size_t size);

struct Positioned {
  Status status;
  std::int64_t offset = 0;
};

// Sets the position to `offset` bytes from the start and gives it back.
Positioned seekTo(Handle handle, std::int64_t offset);
// Sets the position to the end of the file and gives the file's length.
Positioned seekToEnd(Handle handle);
// Gives the current position without moving it.
Positioned currentPosition(Handle handle);
// Gives the file's length (as seekToEnd would) without moving the position.
Positioned fileLengthOf(Handle handle);

// Sets the length of the file open as `handle` to `length` bytes: the
// bytes beyond it are gone (a longer length adds NUL bytes). The position
// is not moved.
Status setFileLength(Handle handle, std::int64_t length);

// Closes the handle; it is gone whatever the result, an injected failure
// included.
Status closeHandle(Handle handle);

// Switches a character device to untranslated transfer.
Status setUntranslated(Handle handle);

// ---- A block on its way into a file ------------------------------------

// The most bytes a block writes over: it starts over an end-of-file mark
// among a file's last 128 bytes, or at the end.
inline constexpr std::size_t kMostDisplaced = 128;

// What puts a file back as it was before a block was written into it: the
// length it had and the bytes the block writes over, from where it starts.
struct TakeBack {
  Handle handle = -1;
  std::int64_t length = 0;
  std::int64_t offset = 0;  // where the block's first byte goes
  std::array<unsigned char, kMostDisplaced> displaced{};
  std::size_t displacedCount = 0;
};

// Puts the file back: its length, then the bytes written over. Each step is
// a host call of its own (setFileLength, seekTo, writeBytes), so the fault
// seam answers for each; the first that fails is reported.
Status takeBack(const TakeBack& undo);

// Holds back every signal that would end the program (those the caller left
// to their default action), so that none acts while a block's last bytes go
// out. Held signals wait; the program's own ignored ones stay ignored.
void holdEndingSignals();

// Whether a signal that would end the program came while they were held.
bool endingSignalHeld();

// Lets the held signals act again: one that came meanwhile acts now, as it
// would have (the program ends by it).
void releaseEndingSignals();

// Until unguardBlock, a signal that would end the program first puts the
// file back as `undo` says, with the calls a signal handler may make and
// past the fault seam, and then ends the program as it would have. For a
// block that goes out in pieces while its lines are still being read.
void guardBlock(const TakeBack& undo);

// The guard is gone: the signals act as they did before it.
void unguardBlock();

// ---- File identity ------------------------------------------------------

// The identity of the file open as `handle`; not known when the host
// cannot tell (never a failure).
FileIdentity identityOf(Handle handle);

// ---- Drives and names ---------------------------------------------------

// Reads the drive map of this host and finds the current drive and its
// current directory from the working directory; the other calls on drives
// use what it found (they load it first if it never was). A failure means
// the map is malformed; no drive exists then.
Status loadDrives();

// The current drive letter, upper case.
char currentDrive();

// Whether the drive letter (either case) names a drive.
bool driveExists(char letter);

// The current directory of a drive as components, spelled as the host
// spells them; empty at the drive's root; nullopt when it cannot be
// obtained.
std::optional<std::vector<std::string>> currentDirectory(char letter);

struct HostPath {
  // pathNotFound when a directory on the way is missing. Only "no such
  // entry" counts as missing: any other failure of a lookup step (a stat,
  // a listing or reading it) is reported as the host gave it.
  Status status;
  std::string path;
  bool exists = false;  // the last component names an entry that is there
  bool device = false;  // and the host reports a character device there
};

// The host path of a name on `drive` made of `components`. The first
// `exactCount` components came from the current directory and are used as
// spelled; each of the others is looked up ignoring ASCII case in the
// directory it stands in (the exact entry first, else the first in byte
// order that matches), and a last component that matches nothing is used
// as given, so that a file created under it gets that spelling.
HostPath resolveName(char drive, const std::vector<std::string>& components,
                     std::size_t exactCount);

struct FoundFile {
  HostPath name;  // as resolveName gives it
  // The answer to the first open of name.path with the access asked for,
  // when the lookup made that open on the way: the file open, or the
  // host's refusal, which then stands for the caller's first open.
  std::optional<Opened> firstOpen;
};

// Looks the name up as resolveName does, opening the entry with `access`
// as openExisting does on the way where that open answers the lookup's
// question: the name as spelled is asked about by a stat and, when it is
// there, opened; when it is missing, the name with its last component in
// lower case is opened in place of a stat. Where nothing opened so, the
// lookup goes the whole way, and an attempt at the path it finds is kept
// as that path's first open; a failed attempt on the way is not reported.
FoundFile openByName(char drive, const std::vector<std::string>& components, std::size_t exactCount,
                     Access access);

// How a command names the file at `path` (as resolveName gives it) so that
// the interpreter reaches that same file: relative to the working
// directory and behind "./" when the file lies below it, else absolute;
// never a bare name that the interpreter would search for. nullopt where
// the host's interpreter understands the program's own names already.
std::optional<std::string> commandPath(const std::string& path);

// Whether `name` holds a character of the host's that the program's bytes
// carry only in an escaped form (on Windows, one outside the OEM code
// page): such a name is no DOS name, and the DOS rules reach no file by it.
bool holdsEscapedCharacter(std::string_view name);

enum class Device : std::uint8_t { console, null };

// The host path of the console or of the null device.
std::string devicePath(Device device);

// ---- Program, console and processes -------------------------------------

// Puts the null device on each standard handle (input, output, error) that
// the caller left closed, before the program opens anything, so that no
// file the program opens can take a standard handle's place: a report to
// a stream that was closed goes nowhere. The commands the program runs
// inherit the same null device. Reports nothing and bypasses the fault
// seam.
void guardStandardHandles();

// The command tail this host hands the program: the arguments joined, each
// behind one blank (on Windows, the arguments that the system's rules read
// from its command line).
std::string commandTail(int argc, char** argv);

// The command interpreter: the path named by the first environment entry
// that begins with exactly "COMSPEC=", else the host's own shell.
std::string commandInterpreter();

// How a command that started came to its end, as far as the host tells:
// its exit status, or the signal that ended it (POSIX alone). Not known
// where the host kept no status (SIGCHLD ignored on POSIX).
struct CommandEnd {
  enum class Way : std::uint8_t { notKnown, exited, signalled };
  Way way = Way::notKnown;
  std::uint32_t value = 0;  // the exit status, or the signal's number
};

// Starts `interpreter` running `command` (or interactive, with no command,
// when `command` is empty) with the program's environment and standard
// handles, waits for it to end and, where `ended` is given, tells there
// how it ended. Every signal changed by ignoreKeyboardSignals has its
// original disposition in the interpreter.
Status runInterpreter(const std::string& interpreter, std::string_view command,
                      CommandEnd* ended = nullptr);

// Whether standard input (0) or standard output (1) is a terminal.
bool isConsole(int standardHandle);

// Writes bytes to standard output as far as it will take them; failures
// are not reported.
void writeStandardOutput(std::string_view bytes);

// `text`, whose lines each end with a line feed, with the line ends of the
// host's own text: unchanged here, CR LF on Windows.
std::string withHostLineEnds(std::string_view text);

// The key prompt's wait on the console: a short fixed pause, every waiting
// byte discarded, one key read without echo (Ctrl-C included), whatever
// follows it within a moment discarded, the terminal's settings put back.
void waitForKey();

// Ignores the keyboard interrupt and the signals that would end the program
// on a closed pipe or a file-size limit, for the rest of the run.
void ignoreKeyboardSignals();

// Puts back every signal disposition that ignoreKeyboardSignals changed.
void restoreSignals();

// Ends the process with `status`. The signal dispositions end with it, so
// nothing needs putting back first.
[[noreturn]] void exitProcess(int status);

}  // namespace vrix::host
