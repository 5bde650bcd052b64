#include "support/terminal_run.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>

namespace vrix::support {
namespace {

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Whether `screen` shows every text of `prompt`, in order.
bool shows(const std::string& screen, const Prompt& prompt) {
  std::size_t at = 0;
  for (const std::string& text : prompt.shown) {
    at = screen.find(text, at);
    if (at == std::string::npos) return false;
    at += text.size();
  }
  return true;
}

}  // namespace

int runOnTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& cwd, const std::vector<Prompt>& prompts) {
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  winsize size{24, 80, 0, 0};
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) return -2;
  if (child == 0) {
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    ::execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  std::string screen;
  std::size_t next = 0;
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    const int got = ::poll(&ready, 1, 20000);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // What the program showed last tells which prompt never came.
      std::cerr << "no answer to prompt " << next << "; the screen since the last reply:\n"
                << screen << "\n";
      ::kill(child, SIGKILL);
      break;
    }
    char bytes[4096];
    const ssize_t read = ::read(master, bytes, sizeof bytes);
    if (read <= 0) break;  // the program has ended and closed the terminal
    screen.append(bytes, static_cast<std::size_t>(read));
    if (next == prompts.size() || !shows(screen, prompts[next])) continue;
    const std::string& reply = prompts[next++].reply;
    if (::write(master, reply.data(), reply.size()) < 0) break;
    screen.clear();
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vrix::support
