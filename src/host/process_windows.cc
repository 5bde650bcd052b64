// The program's own process on Windows: its command tail, the command
// interpreter and the commands run through it, the keyboard interrupt and
// the critical-error boxes, and its exit.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "host/fault_seam.h"
#include "host/host.h"
#include "host/internal/held_locks.h"
#include "host/internal/text_windows.h"
#include "host/trace.h"

namespace vrix::host {
namespace {

// What ignoreKeyboardSignals changed, for restoreSignals and for the
// interpreter's run.
struct Quiet {
  bool installed = false;
  UINT errorMode = 0;  // the mode the program started with
};

Quiet& quiet() {
  static Quiet instance;
  return instance;
}

// Ctrl-C and Ctrl-Break are taken and dropped; closing the console and
// the end of the session keep their usual course. A handler, unlike the
// "ignore Ctrl-C" flag, is not passed on to child processes, so the
// interpreter and its command get the keys as they always do.
BOOL WINAPI dropInterrupt(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// No box asking to abort, retry or fail: a drive that is not ready fails
// the call, and the program reports it as a numbered error.
constexpr UINT kNoCriticalBoxes = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

Status failed(DWORD code) {
  const int number = static_cast<int>(code);
  return Status{classify(number), number};
}

std::wstring environmentValue(const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

bool environmentHas(const wchar_t* name) {
  SetLastError(NO_ERROR);
  wchar_t probe[1];
  const DWORD length = GetEnvironmentVariableW(name, probe, 1);
  return length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

// The environment a command gets: the program's own, with VRIX_LOCKED
// naming the target locks held above and in this run, so that a run the
// command starts on a locked target ends at once instead of waiting for
// its own caller. The entry is set in the program's environment while the
// command starts, so the command inherits it, and put back after.
struct HeldLocksEntry {
  bool changed = false;
  std::optional<std::wstring> saved;  // the program's own entry, if any
};

const std::wstring& heldLocksName() {
  static const std::wstring name = wideOf(kHeldLocksVariable);
  return name;
}

HeldLocksEntry handOnHeldLocks() {
  HeldLocksEntry entry;
  const std::string held = heldLocksValue();
  const wchar_t* name = heldLocksName().c_str();
  const bool present = environmentHas(name);
  if (held.empty() && !present) return entry;
  if (present) entry.saved = environmentValue(name);
  // The system's names ignore case: an entry spelled in any case is
  // replaced, or dropped when nothing is left to hand on.
  entry.changed = SetEnvironmentVariableW(name, held.empty() ? nullptr : wideOf(held).c_str()) != 0;
  return entry;
}

void putBack(const HeldLocksEntry& entry) {
  if (!entry.changed) return;
  SetEnvironmentVariableW(heldLocksName().c_str(), entry.saved ? entry.saved->c_str() : nullptr);
}

}  // namespace

std::string commandTail(int, char**) {
  // The command line read by the system's own rules for it, as every
  // program here reads it: blanks and tabs part the arguments, double
  // quotes group them and are dropped, backslashes before a quote escape
  // it. The arguments after the program's name are joined as on any host,
  // each behind one blank; the wide line, not the C library's arguments,
  // so that no character is lost on the way.
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  // It fails only for want of memory; an empty tail would start the
  // companion in place of a run on the target.
  if (arguments == nullptr) throw std::bad_alloc();
  std::string tail;
  for (int i = 1; i < count; ++i) {
    tail += ' ';
    tail += bytesOf(arguments[i]);
  }
  LocalFree(arguments);
  return tail;
}

std::string commandInterpreter() {
  // The system's environment ignores case in names (it spells this one
  // "ComSpec"), so the lookup does too.
  if (environmentHas(L"COMSPEC")) return bytesOf(environmentValue(L"COMSPEC"));
  return std::string{currentDrive(), ':'} + "\\COMMAND.COM";
}

Status runInterpreter(const std::string& interpreter, std::string_view command, CommandEnd* ended) {
  // Only ERROR_NOT_ENOUGH_MEMORY and ERROR_OUTOFMEMORY sort as noMemory, so
  // a start that fails for any other reason never reads as lack of memory.
  if (Fault fault = injectedFault(Call::spawn); fault.error != 0) {
    return Status{classify(fault.error), fault.error};
  }

  // The interpreter's name is a path and is never searched for. Its
  // command line is its own name, then "/C " and the command's bytes
  // unchanged; an empty command leaves it interactive. A command that
  // begins with a double quote (after any blanks) stands inside one pair
  // more: the interpreter takes the first and the last quote off such a
  // line unless it holds exactly two (and meets a few more conditions),
  // which would part "C:\My Tools\ed.exe" ".\a b.txt" wrongly and break
  // a quoted name holding & or ( out of its quotes. With the pair around
  // it the line holds at least four, and what is taken off is that pair.
  const std::wstring program = wideOf(interpreter);
  std::wstring line = L"\"" + program + L"\"";
  if (!command.empty()) {
    const std::wstring text = wideOf(command);
    const std::size_t first = command.find_first_not_of(" \t");
    const bool quoted = first != std::string_view::npos && command[first] == '"';
    line += quoted ? L" /C \"" + text + L"\"" : L" /C " + text;
  }
  trace([&] { return "interpreter command line: " + traceText(bytesOf(line)); });

  // The standard handles go to the interpreter, which is why handles are
  // inherited at all; every other handle of the program is opened without
  // inheritance.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  // The error mode passes on to the child: it gets the one the program
  // started with.
  const Quiet& saved = quiet();
  if (saved.installed) SetErrorMode(saved.errorMode);
  const HeldLocksEntry entry = handOnHeldLocks();
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &child);
  const DWORD startCode = started ? NO_ERROR : GetLastError();
  putBack(entry);
  if (saved.installed) SetErrorMode(saved.errorMode | kNoCriticalBoxes);
  if (!started) return failed(startCode);
  CloseHandle(child.hThread);

  // Even when a failure of the wait is injected the child is waited for, so
  // that no command goes on running behind the program's back.
  const Fault fault = injectedFault(Call::wait);
  const bool waited = WaitForSingleObject(child.hProcess, INFINITE) != WAIT_FAILED;
  const DWORD waitCode = waited ? NO_ERROR : GetLastError();
  DWORD exitCode = 0;
  if (waited && GetExitCodeProcess(child.hProcess, &exitCode)) {
    if (ended != nullptr) *ended = {CommandEnd::Way::exited, exitCode};
    trace([&] { return "command ended: exit status " + std::to_string(exitCode); });
  }
  CloseHandle(child.hProcess);
  if (fault.error != 0) return Status{classify(fault.error), fault.error};
  if (!waited) return failed(waitCode);
  return Status{};
}

void ignoreKeyboardSignals() {
  Quiet& saved = quiet();
  if (saved.installed) return;
  SetConsoleCtrlHandler(dropInterrupt, TRUE);
  saved.errorMode = GetErrorMode();
  SetErrorMode(saved.errorMode | kNoCriticalBoxes);
  saved.installed = true;
}

void restoreSignals() {
  Quiet& saved = quiet();
  if (!saved.installed) return;
  SetConsoleCtrlHandler(dropInterrupt, FALSE);
  SetErrorMode(saved.errorMode);
  saved.installed = false;
}

void exitProcess(int status) { std::exit(status); }

}  // namespace vrix::host
