// The program's own process: its command tail, the command interpreter and
// the commands run through it, its signal dispositions and its exit.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "host/fault_seam.h"
#include "host/host.h"
#include "host/internal/command_start.h"
#include "host/internal/directory_listing.h"
#include "host/internal/held_locks.h"
#include "host/trace.h"

extern char** environ;

namespace vrix::host {
namespace {

// The signals the program keeps from ending it: Ctrl-C and Ctrl-\ at the
// terminal, a write to a closed pipe (the write then fails with EPIPE) and
// a file-size limit (the write then comes back short, then with EFBIG).
constexpr std::array<int, 4> kQuietSignals = {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ};

struct SavedSignals {
  bool saved = false;
  std::array<struct sigaction, kQuietSignals.size()> dispositions{};
};

SavedSignals& savedSignals() {
  static SavedSignals instance;
  return instance;
}

// A start that fails for want of memory or of a process slot is told apart
// from every other reason; nothing else may read as noMemory.
Status startFailure(int code) {
  if (code == ENOMEM || code == EAGAIN) return Status{Failure::noMemory, code};
  Failure failure = classify(code);
  return Status{failure == Failure::noMemory ? Failure::other : failure, code};
}

// Waits for `child` to end and tells in `ended` how. With SIGCHLD ignored
// the host reaps it itself and waitpid reports ECHILD once it has ended:
// that is an end too, of a status not known. Each attempt asks the seam
// first; even when it injects a failure the child is waited for, so that
// no command goes on running behind the program's back.
int waitFor(pid_t child, CommandEnd& ended) {
  int injected = 0;
  for (;;) {
    if (injected == 0 && injectedFailure(Call::wait)) {
      if (errno == EINTR) continue;  // as a signal during the wait
      injected = errno;
    }
    int status = 0;
    if (::waitpid(child, &status, 0) == child) {
      if (WIFEXITED(status)) {
        ended = {CommandEnd::Way::exited, static_cast<std::uint32_t>(WEXITSTATUS(status))};
      } else if (WIFSIGNALED(status)) {
        ended = {CommandEnd::Way::signalled, static_cast<std::uint32_t>(WTERMSIG(status))};
      }
      trace([&] {
        return WIFEXITED(status)
                   ? "command ended: exit status " + std::to_string(WEXITSTATUS(status))
               : WIFSIGNALED(status)
                   ? "command ended: killed by signal " + std::to_string(WTERMSIG(status))
                   : std::string("command ended");
      });
      return injected;
    }
    if (errno == ECHILD) {
      trace("command ended: its status was not kept (SIGCHLD ignored)");
      return injected;
    }
    if (errno != EINTR) return injected != 0 ? injected : errno;
  }
}

// The interpreter gets back every disposition ignoreKeyboardSignals
// changed, so Ctrl-C reaches the command and a pipeline in it sees SIGPIPE.
// A signal that was ignored at start is ignored still and stays so across
// the exec; one that had a handler falls back to the default there, as
// every handler does. The signal mask is the caller's already: the program
// blocks signals only around a block's last write and a key prompt, and
// unblocks them before it goes on, so no command starts inside either.
struct SignalsPutBack {
  std::array<int, kQuietSignals.size()> defaults{};
  std::size_t count = 0;
};

void putBackSignals(CommandStart& start, SignalsPutBack& signals) {
  const SavedSignals& saved = savedSignals();
  if (!saved.saved) return;
  for (std::size_t i = 0; i < kQuietSignals.size(); ++i) {
    if (saved.dispositions[i].sa_handler != SIG_IGN) {
      signals.defaults[signals.count++] = kQuietSignals[i];
    }
  }
  start.defaults = std::span<const int>(signals.defaults.data(), signals.count);
}

// The environment a command gets: the program's own, with VRIX_LOCKED
// naming the target locks held above and in this run (and nothing else),
// so that a run the command starts on a locked target ends at once
// instead of waiting for its own caller.
struct CommandEnvironment {
  std::string entry;
  std::vector<char*> entries;
  char** pointer = environ;
};

void prepareEnvironment(CommandEnvironment& environment) {
  const std::string held = heldLocksValue();
  // The program's own environment serves as it is when it has no entry to
  // replace or drop.
  if (held.empty() && std::getenv(kHeldLocksVariable) == nullptr) return;
  const std::string name = std::string(kHeldLocksVariable) + "=";
  environment.entry = name + held;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name.data(), name.size()) != 0) environment.entries.push_back(*entry);
  }
  if (!held.empty()) environment.entries.push_back(environment.entry.data());
  environment.entries.push_back(nullptr);
  environment.pointer = environment.entries.data();
}

}  // namespace

std::string commandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    tail += ' ';
    tail += argv[i];
  }
  return tail;
}

std::string commandInterpreter() {
  constexpr std::string_view kEntry = "COMSPEC=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, kEntry.data(), kEntry.size()) == 0) {
      return std::string(*entry + kEntry.size());
    }
  }
  return "/bin/sh";
}

Status runInterpreter(const std::string& interpreter, std::string_view command, CommandEnd* ended) {
  // The command may create, rename or remove any file: what was listed
  // before it is listed again after it.
  forgetListings();
  if (Fault fault = injectedFault(Call::spawn); fault.error != 0) {
    return startFailure(fault.error);
  }

  // The interpreter's name is a path and is never looked up in PATH. The
  // command goes to it unchanged as the one argument after -c; an empty
  // command leaves it interactive.
  std::string program = interpreter;
  std::string option = "-c";
  std::string text(command);
  std::vector<char*> arguments{program.data()};
  if (!text.empty()) {
    arguments.push_back(option.data());
    arguments.push_back(text.data());
  }
  arguments.push_back(nullptr);
  trace([&] {
    std::string shown = "interpreter argv:";
    for (char* argument : arguments) {
      if (argument == nullptr) continue;
      shown.push_back(' ');
      shown += traceText(argument);
    }
    return shown;
  });

  CommandEnvironment environment;
  prepareEnvironment(environment);
  // Standard input, output and error are inherited; every other handle of
  // the program is opened close-on-exec. The child stays in the program's
  // process group, so it is in the terminal's foreground with it.
  CommandStart start;
  start.program = program.c_str();
  start.arguments = arguments.data();
  start.environment = environment.pointer;
  SignalsPutBack signals;
  putBackSignals(start, signals);
  pid_t child = -1;
  int code = startCommand(start, child);
  if (code != 0) {
    // A name such as "bash" is a file of the working directory, which is
    // seldom what was meant.
    if (program.empty()) {
      trace("interpreter: the COMSPEC= entry is empty");
    } else if (program.find('/') == std::string::npos) {
      trace("interpreter " + traceText(program) +
            " has no directory: it is looked for in the working directory only, never in PATH");
    }
    return startFailure(code);
  }

  CommandEnd end;
  code = waitFor(child, end);
  if (ended != nullptr) *ended = end;
  if (code != 0) return Status{classify(code), code};
  return Status{};
}

void ignoreKeyboardSignals() {
  SavedSignals& saved = savedSignals();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Only the first call records what the program started with; a second
  // would otherwise take the ignored dispositions for the original ones.
  for (std::size_t i = 0; i < kQuietSignals.size(); ++i) {
    sigaction(kQuietSignals[i], &ignore, saved.saved ? nullptr : &saved.dispositions[i]);
  }
  saved.saved = true;
}

void restoreSignals() {
  SavedSignals& saved = savedSignals();
  if (!saved.saved) return;
  for (std::size_t i = 0; i < kQuietSignals.size(); ++i) {
    sigaction(kQuietSignals[i], &saved.dispositions[i], nullptr);
  }
  saved.saved = false;
}

void exitProcess(int status) {
  // Nothing is left to flush or close: every output went out through its
  // own system call, and the host lets go of the lock and the handles. A
  // sanitizer build ends through the exit handlers, where its checks run.
#if defined(VRIX_SANITIZED)
  std::exit(status);
#else
  ::_exit(status);
#endif
}

}  // namespace vrix::host
