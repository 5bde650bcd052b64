// Where the target lock keeps a user's locks: the one lock file,
// .vrix.lock, in the home the user database gives the user.
#pragma once

#include <pwd.h>

#include <string>

namespace vrix::support {

// The lock file of user `uid`, or "" for a user without a home.
inline std::string lockPlaceOf(unsigned uid) {
  const passwd* entry = ::getpwuid(uid);
  if (entry == nullptr || entry->pw_dir == nullptr) return "";
  std::string home = entry->pw_dir;
  if (home.empty() || home.back() != '/') home.push_back('/');
  return home + ".vrix.lock";
}

}  // namespace vrix::support
