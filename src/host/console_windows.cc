// The console on Windows: the console test of the standard handles, the
// program's own output and the key prompt's wait.
#include <windows.h>

#include <algorithm>
#include <string>

#include "host/host.h"

namespace vrix::host {
namespace {

constexpr DWORD kPauseMilliseconds = 200;
// What arrives within this time of the key belongs to it (its release, a
// repeat); it is discarded with the rest.
constexpr DWORD kKeyTailMilliseconds = 50;

HANDLE standardHandle(int which) {
  return GetStdHandle(which == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
}

// Shift, Ctrl, Alt and the lock keys alone put no key into a DOS keyboard
// buffer, so they do not answer the prompt either.
bool modifierOnly(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN: return true;
    default: return false;
  }
}

// Waits for one key-down event; false when the console gives no more.
bool readKey(HANDLE input) {
  for (;;) {
    INPUT_RECORD record{};
    DWORD count = 0;
    if (!ReadConsoleInputW(input, &record, 1, &count)) return false;
    if (count == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !modifierOnly(record.Event.KeyEvent.wVirtualKeyCode)) {
      return true;
    }
  }
}

void discardKeyTail(HANDLE input) {
  do {
    FlushConsoleInputBuffer(input);
  } while (WaitForSingleObject(input, kKeyTailMilliseconds) == WAIT_OBJECT_0);
}

}  // namespace

// A handle is the console when the console answers for it; a file, a pipe
// or another character device such as NUL does not.
bool isConsole(int standardHandle) {
  DWORD mode = 0;
  return GetConsoleMode(vrix::host::standardHandle(standardHandle), &mode) != 0;
}

std::string withHostLineEnds(std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + text.size() / 32);
  for (const char c : text) {
    if (c == '\n') lines.push_back('\r');
    lines.push_back(c);
  }
  return lines;
}

void writeStandardOutput(std::string_view bytes) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1U << 16));
    if (!WriteFile(output, bytes.data() + done, size, &n, nullptr) || n == 0) {
      return;  // nothing more goes out; the report is not worth a failure
    }
    done += n;
  }
}

void waitForKey() {
  Sleep(kPauseMilliseconds);
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (!GetConsoleMode(input, &saved)) return;  // no console to wait on

  // Keys typed before the prompt do not answer it. Without processed input
  // Ctrl-C is a key here like any other.
  FlushConsoleInputBuffer(input);
  const DWORD single =
      saved & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
  if (!SetConsoleMode(input, single)) return;
  if (readKey(input)) discardKeyTail(input);
  SetConsoleMode(input, saved);
}

}  // namespace vrix::host
