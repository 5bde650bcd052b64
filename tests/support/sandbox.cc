#include "support/sandbox.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>

namespace vrix::support {
namespace {

void makeExecutable(const std::string& path) { chmod(path.c_str(), 0755); }

std::string quoted(const std::string& field) { return "\"" + field + "\""; }

}  // namespace

void Sandbox::put(std::string_view relative, std::string_view bytes) const {
  const std::filesystem::path where = path(relative);
  std::filesystem::create_directories(where.parent_path());
  writeFile(where.string(), bytes);
}

std::string Sandbox::get(std::string_view relative) const { return readFile(path(relative)); }

bool Sandbox::exists(std::string_view relative) const {
  return std::filesystem::exists(path(relative));
}

void Sandbox::setUp(const Settings& settings) const {
  put("vrix.cfg", "HOME/\r\n");
  putSettings(settings);
  putCompanion("echo \"kob:$*\" >> \"" + path("log.txt") + "\"\n");
  put("HOME/PRE.SH", "echo \"pre:$*\" >> \"" + path("log.txt") + "\"\n");
  put("HOME/SIG.TXT", "Regards,\r\nSomeone\r\n");
}

void Sandbox::putSettings(const Settings& settings) const {
  std::string text;
  const std::string fields[11] = {"one",
                                  "two",
                                  "three",
                                  "four",
                                  "five",
                                  settings.appendixFile,
                                  settings.preCommand,
                                  settings.skipSwitch,
                                  "nine",
                                  "ten",
                                  settings.markerLine};
  for (const std::string& field : fields) text += quoted(field) + "\r\n";
  put("HOME/config.kob", text);
}

void Sandbox::putCompanion(std::string_view script) const {
  const std::string body = "#!/bin/sh\n" + std::string(script);
  // One file serves both runs, KOB.EXE alone and kob.exe on the target.
  put("HOME/kob.exe", body);
  makeExecutable(path("HOME/kob.exe"));
}

std::string Sandbox::log() const { return exists("log.txt") ? get("log.txt") : std::string(); }

RunOptions Sandbox::options(std::vector<std::string> args) const {
  RunOptions run;
  run.args = std::move(args);
  run.env = {"PATH=/usr/bin:/bin", "VRIX_DRIVES=C=" + drive.path};
  run.cwd = drive.path;
  return run;
}

InProcessOptions Sandbox::inProcess(std::vector<std::string> args) const {
  InProcessOptions run;
  run.args = std::move(args);
  run.env = {{"PATH", "/usr/bin:/bin"}, {"VRIX_DRIVES", "C=" + drive.path}};
  run.cwd = drive.path;
  return run;
}

std::string reportPattern(std::string_view message) {
  return "\r\n" + std::string(message) + " in module VRIX     at address ";
}

bool isReports(std::string_view output, const std::vector<std::string>& messages) {
  std::string pattern;
  for (const std::string& message : messages) {
    pattern +=
        std::regex_replace(reportPattern(message), std::regex(R"([.^$|()\[\]{}*+?\\/])"), R"(\$&)");
    pattern += "[0-9A-F]{4}:[0-9A-F]{4}\r\n";
  }
  return std::regex_match(std::string(output), std::regex(pattern));
}

std::vector<std::string> Sandbox::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(drive.path)) {
    names.push_back(entry.path().string().substr(drive.path.size() + 1));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vrix::support
