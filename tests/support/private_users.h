// Other users for the tests, with homes the tests choose, without touching
// the machine's own user database: in a child process, a private mount
// namespace in which /etc/passwd is a file of the test's own. Everything
// the child starts (runs of the program, setpriv, a shell) sees that file;
// nothing outside the child does. Needs root.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace vrix::support {

// Why the tests cannot have private users on this machine, or "".
inline std::string privateUsersUnavailable() {
  if (::geteuid() != 0) return "needs root to make a private mount namespace";
  if (::access("/usr/bin/setpriv", X_OK) != 0) return "no setpriv";
  if (::access("/usr/bin/unshare", X_OK) != 0) return "no unshare";
  // A container may refuse mount namespaces even to root.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "this machine makes no private mount namespace";
  }
  return "";
}

// The machine's /etc/passwd with the users of `homes` (id, home) in place
// of any line of the same id.
inline std::string passwdWith(const std::map<unsigned, std::string>& homes) {
  std::ifstream machine("/etc/passwd");
  std::string line;
  std::string text;
  while (std::getline(machine, line)) {
    std::istringstream fields(line);
    std::string name;
    std::string password;
    std::string id;
    std::getline(fields, name, ':');
    std::getline(fields, password, ':');
    std::getline(fields, id, ':');
    bool replaced = false;
    for (const auto& [uid, home] : homes) replaced = replaced || id == std::to_string(uid);
    if (!replaced) text += line + "\n";
  }
  for (const auto& [uid, home] : homes) {
    text += "vrixtest" + std::to_string(uid) + ":x:" + std::to_string(uid) + ":" +
            std::to_string(uid) + "::" + home + ":/bin/sh\n";
  }
  return text;
}

// In the calling process (a child of the test's): a private mount
// namespace with `passwd` as /etc/passwd. Gives "" when done, else why not.
inline std::string enterPrivateUsers(const std::string& passwd) {
  if (::unshare(CLONE_NEWNS) != 0) return "no private mount namespace";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return "no private mounts";
  }
  char name[] = "/tmp/vrix-passwd-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return "no file for /etc/passwd";
  const bool written =
      ::write(fd, passwd.data(), passwd.size()) == static_cast<ssize_t>(passwd.size());
  ::fchmod(fd, 0644);
  ::close(fd);
  const bool bound = written && ::mount(name, "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
  ::unlink(name);
  return bound ? "" : "cannot bind a file over /etc/passwd";
}

// A shell command's words that run what follows them as `user`, in a
// private mount namespace whose /etc/passwd is the file `passwd` (as
// passwdWith writes it), so that the user has the home the test gave it.
inline std::string asUserWithHome(unsigned user, const std::string& passwd) {
  const std::string id = std::to_string(user);
  return "/usr/bin/unshare -m --propagation private /bin/sh -c 'mount --bind \"$0\" /etc/passwd"
         " && exec /usr/bin/setpriv --reuid=" +
         id + " --regid=" + id + " --clear-groups \"$@\"' '" + passwd + "'";
}

// A copy of the program that every user may run, in `directory` (made if
// it is not there), wherever the build tree lies.
inline std::string reachableProgram(const std::string& program, const std::string& directory) {
  std::filesystem::create_directories(directory);
  const std::string copy = directory + "/vrix";
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(copy, std::filesystem::perms(0755));
  std::filesystem::permissions(directory, std::filesystem::perms(0755));
  return copy;
}

}  // namespace vrix::support
