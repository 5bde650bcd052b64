// A fresh directory for one test (under /tmp, or the system's temporary
// directory on Windows), removed with all it holds at scope end, and
// byte-exact helpers to put files in it and read them back.
#pragma once

#include <stdlib.h>
#ifdef _WIN32
#include <process.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace vrix::support {

struct TempDir {
  std::string path;

#ifdef _WIN32
  // The host's own separator: the paths are handed to the host as they are.
  static constexpr char kSeparator = '\\';

  // No mkdtemp here: a name of the process's own and a count, made anew
  // until one is free.
  TempDir() {
    static std::atomic<unsigned> made{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int tries = 0; tries < 100; ++tries) {
      const std::filesystem::path candidate =
          base / ("vrix-test-" + std::to_string(::_getpid()) + "-" + std::to_string(made++));
      std::error_code failed;
      if (std::filesystem::create_directory(candidate, failed)) {
        path = candidate.string();
        return;
      }
    }
    throw std::runtime_error("no temporary directory");
  }
#else
  static constexpr char kSeparator = '/';

  TempDir() {
    std::string pattern = "/tmp/vrix-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
#endif
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of `name` inside the directory.
  [[nodiscard]] std::string operator/(std::string_view name) const {
    return path + kSeparator + std::string(name);
  }
};

inline void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Whether anything is there by that name.
inline bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vrix::support
