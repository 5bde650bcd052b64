#include "windows/windows_support.h"

#include <winioctl.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vrix::support {
namespace {

// A failure of the test's own setting up, with the system's reason.
[[noreturn]] void fail(const std::string& what, DWORD code = GetLastError()) {
  throw std::runtime_error(what + " (error " + std::to_string(code) + ")");
}

// Wine's own request to its mount manager for a drive over a host
// directory; the same request its configuration tool makes.
constexpr DWORD kDefineUnixDrive =
    CTL_CODE(0x6D, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
struct UnixDrive {
  ULONG size;
  ULONG type;
  ULONG fileSystem;
  DWORD serial;
  ULONGLONG device;
  WCHAR letter;
  USHORT mountPointOffset;
  USHORT deviceOffset;
  USHORT labelOffset;
};

std::wstring slashesTurned(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

HANDLE openMountManager() {
  return CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Asks wine's mount manager to map `letter` onto `unixPath`, or, with an
// empty path, to forget it.
bool askMountManager(wchar_t letter, const std::string& unixPath) {
  HANDLE manager = openMountManager();
  if (manager == INVALID_HANDLE_VALUE) return false;
  std::vector<char> request(sizeof(UnixDrive) + unixPath.size() + 1, '\0');
  UnixDrive drive{};
  drive.size = static_cast<ULONG>(request.size());
  drive.type = unixPath.empty() ? DRIVE_NO_ROOT_DIR : DRIVE_FIXED;
  drive.letter = static_cast<WCHAR>(letter - L'A' + L'a');
  drive.mountPointOffset = unixPath.empty() ? USHORT{0} : static_cast<USHORT>(sizeof(UnixDrive));
  std::memcpy(request.data(), &drive, sizeof drive);
  std::memcpy(request.data() + sizeof drive, unixPath.data(), unixPath.size());
  DWORD returned = 0;
  const BOOL done =
      DeviceIoControl(manager, kDefineUnixDrive, request.data(), static_cast<DWORD>(request.size()),
                      nullptr, 0, &returned, nullptr);
  CloseHandle(manager);
  return done != 0;
}

// The host path wine keeps a Windows path at, or empty off wine.
std::string unixPathOf(const std::wstring& path) {
  using Lookup = char*(CDECL*)(const WCHAR*);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "wine_get_unix_file_name") : nullptr;
  if (found == nullptr) return {};
  auto lookup = reinterpret_cast<Lookup>(reinterpret_cast<void*>(found));
  char* name = lookup(path.c_str());
  if (name == nullptr) return {};
  std::string unixPath(name);
  HeapFree(GetProcessHeap(), 0, name);
  return unixPath;
}

// Whether a file made through the letter shows up in the directory.
bool reaches(wchar_t letter, const std::wstring& directory) {
  const std::wstring probe = std::wstring{letter} + L":\\vrix-drive-probe";
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  const std::wstring seen = directory + L"\\vrix-drive-probe";
  const bool there = GetFileAttributesW(seen.c_str()) != INVALID_FILE_ATTRIBUTES;
  DeleteFileW(probe.c_str());
  return there;
}

enum class Means { none, substituted, wineMount };

Means mapLetter(wchar_t letter, const std::wstring& directory) {
  const std::wstring device{letter, L':'};
  if (DefineDosDeviceW(0, device.c_str(), directory.c_str())) {
    if (reaches(letter, directory)) return Means::substituted;
    DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, device.c_str(),
                     directory.c_str());
  }
  const std::string unixPath = unixPathOf(directory);
  if (!unixPath.empty() && askMountManager(letter, unixPath)) {
    if (reaches(letter, directory)) return Means::wineMount;
    askMountManager(letter, {});
  }
  return Means::none;
}

// How each letter of this process was made, for its removal.
Means& meansOf(wchar_t letter) {
  static Means table[26] = {};
  return table[letter - L'A'];
}

// The system's temporary directory, with its trailing backslash.
std::wstring temporaryBase() {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  if (length == 0 || length > MAX_PATH) fail("no temporary directory");
  return std::wstring(base, length);
}

// Read-only files would stay behind a removal.
void writable(const std::wstring& path) {
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// A directory that was the root of a drive outlives the drive, empty, for
// a while. Wine knows a file's drive by the directories on its way, and a
// process goes on for up to a second with the drives it saw last: were the
// root removed at once, a directory made next could get the very same
// number on the disk, and a file in it would seem to lie on a drive that
// is gone, with another volume serial number than it has a moment later.
constexpr ULONGLONG kRootRetirementMilliseconds = 3000;
constexpr std::wstring_view kRetiredPrefix = L"vrix-retired-";

void retireRoot(const std::wstring& root) {
  static std::atomic<unsigned> counter{0};
  std::error_code ignored;
  writable(root);
  for (const auto& entry : std::filesystem::directory_iterator(root, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  const std::wstring retired =
      temporaryBase() + std::wstring(kRetiredPrefix) + std::to_wstring(GetTickCount64()) + L"-" +
      std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
  MoveFileW(root.c_str(), retired.c_str());
}

// Removes the retired roots whose time is up.
void sweepRetiredRoots() {
  const std::wstring base = temporaryBase();
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((base + std::wstring(kRetiredPrefix) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const unsigned long long retiredAt =
        std::wcstoull(found.cFileName + kRetiredPrefix.size(), nullptr, 10);
    if (GetTickCount64() - retiredAt > kRootRetirementMilliseconds) {
      RemoveDirectoryW((base + found.cFileName).c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Test processes run side by side, each on letters of its own. A letter
// belongs to the test process that holds its named mutex, from before it
// is mapped until after it is removed. Whether a letter is in use is asked
// of that letter alone: the list of all drives is no answer, because wine
// reads it one entry at a time, and a drive another process removes
// meanwhile can make one still in use drop out of it; a test that took
// such a letter would turn another test's drive onto its own directory in
// the middle of that test's runs.
HANDLE claimLetter(wchar_t letter) {
  const std::wstring name = std::wstring(L"vrix-test-drive-") + letter;
  HANDLE claim = CreateMutexW(nullptr, FALSE, name.c_str());
  if (claim == nullptr) return nullptr;
  // Abandoned: a test process ended without letting it go; whether it
  // left its drive behind is asked next.
  const DWORD waited = WaitForSingleObject(claim, 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return claim;
  CloseHandle(claim);
  return nullptr;
}

void releaseLetter(HANDLE claim) {
  ReleaseMutex(claim);
  CloseHandle(claim);
}

bool letterInUse(wchar_t letter) {
  const std::wstring device{letter, L':'};
  wchar_t target[MAX_PATH];
  if (QueryDosDeviceW(device.c_str(), target, MAX_PATH) != 0) return true;
  return GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

std::wstring nameOf(const std::wstring& entry) {
  // "=C:=C:\DIR" names "=C:": a leading '=' belongs to the name.
  const std::size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals);
}

bool sameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::vector<wchar_t> environmentBlock(const std::vector<std::wstring>& changes) {
  std::vector<std::wstring> entries;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* at = strings; *at != L'\0'; at += std::wcslen(at) + 1)
    entries.emplace_back(at);
  FreeEnvironmentStringsW(strings);
  for (const std::wstring& change : changes) {
    const std::wstring name = nameOf(change);
    std::erase_if(entries,
                  [&](const std::wstring& entry) { return sameName(nameOf(entry), name); });
    if (name.size() < change.size()) entries.push_back(change);
  }
  std::vector<wchar_t> block;
  for (const std::wstring& entry : entries) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot open " + narrow(path));
  return file;
}

}  // namespace

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

WindowsTempDir::WindowsTempDir() {
  static std::atomic<unsigned> counter{0};
  const std::wstring base = temporaryBase();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring candidate = base + L"vrix-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(counter++);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path = candidate;
      return;
    }
  }
  fail("cannot make a temporary directory");
}

WindowsTempDir::~WindowsTempDir() {
  std::error_code ignored;
  writable(path);
  std::filesystem::remove_all(path, ignored);
}

EnvironmentEntry::EnvironmentEntry(std::wstring entryName, const wchar_t* value)
    : name(std::move(entryName)) {
  wchar_t buffer[4096];
  const DWORD length = GetEnvironmentVariableW(name.c_str(), buffer, 4096);
  if (length > 0 && length < 4096) saved = std::wstring(buffer, length);
  SetEnvironmentVariableW(name.c_str(), value);
}

EnvironmentEntry::~EnvironmentEntry() {
  SetEnvironmentVariableW(name.c_str(), saved ? saved->c_str() : nullptr);
}

void putFile(const std::wstring& path, std::string_view bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot write " + narrow(path));
  DWORD wrote = 0;
  const BOOL done =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
  CloseHandle(file);
  if (!done || wrote != bytes.size()) fail("cannot write " + narrow(path));
}

std::string getFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot read " + narrow(path));
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

bool fileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

LetterDrive::LetterDrive() {
  sweepRetiredRoots();
  for (wchar_t candidate = L'Y'; candidate >= L'D'; --candidate) {
    if (meansOf(candidate) != Means::none) continue;  // this process's own already
    HANDLE claim = claimLetter(candidate);
    if (claim == nullptr) continue;  // another test process's
    if (letterInUse(candidate)) {
      releaseLetter(claim);
      continue;
    }
    const Means means = mapLetter(candidate, directory.path);
    if (means == Means::none) {
      releaseLetter(claim);
      break;  // a free letter that cannot be mapped: no other will be
    }
    letter = candidate;
    meansOf(candidate) = means;
    owner = claim;
    break;
  }
}

LetterDrive::~LetterDrive() {
  if (letter == 0) return;
  const std::wstring device{letter, L':'};
  if (meansOf(letter) == Means::substituted) {
    DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, device.c_str(),
                     directory.path.c_str());
  } else {
    askMountManager(letter, {});
  }
  meansOf(letter) = Means::none;
  retireRoot(directory.path);
  releaseLetter(owner);  // only now may another test map it
}

std::wstring LetterDrive::path(std::wstring_view relative) const {
  return std::wstring{letter, L':', L'\\'} + std::wstring(relative);
}

WindowsResult runWindows(const WindowsRun& run) {
  const WindowsTempDir outputs;
  const std::wstring program = run.program.empty() ? vrixProgram() : run.program;
  std::wstring line = L"\"" + program + L"\"" + run.tail;
  std::vector<wchar_t> environment = environmentBlock(run.environment);

  HANDLE input = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE output = inheritable(outputs / L"stdout", GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE errors = inheritable(outputs / L"stderr", GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = errors;
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessW(
      program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
      environment.data(), run.cwd.empty() ? nullptr : run.cwd.c_str(), &startup, &child);
  const DWORD startCode = started ? NO_ERROR : GetLastError();
  CloseHandle(input);
  CloseHandle(output);
  CloseHandle(errors);
  if (!started) fail("cannot start " + narrow(program), startCode);

  WindowsResult result;
  if (WaitForSingleObject(child.hProcess, 60 * 1000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(child.hProcess, &result.status);
  } else {
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  result.output = getFile(outputs / L"stdout");
  result.errors = getFile(outputs / L"stderr");
  return result;
}

std::wstring vrixProgram() { return slashesTurned(widen(VRIX_BINARY)); }

std::wstring companionProgram() { return slashesTurned(widen(VRIX_COMPANION)); }

std::wstring testProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace vrix::support
