// A temporary drive C holding everything one run of the program needs: the
// locator, a home directory with settings, a companion program and a
// pre-command that log what they were given, and an appendix.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/in_process_run.h"
#include "support/temp_dir.h"
#include "support/vrix_run.h"

namespace vrix::support {

// The settings fields the program uses; the others are filled in.
struct Settings {
  std::string appendixFile = "HOME/SIG.TXT";
  std::string preCommand = "sh HOME/PRE.SH";
  std::string skipSwitch = "0";
  std::string markerLine = "-- MARK --";
};

struct Sandbox {
  TempDir drive;

  // The host path of `relative` inside the drive.
  [[nodiscard]] std::string path(std::string_view relative) const { return drive / relative; }
  // Writes a file (making its directories); reads one back.
  void put(std::string_view relative, std::string_view bytes) const;
  [[nodiscard]] std::string get(std::string_view relative) const;
  [[nodiscard]] bool exists(std::string_view relative) const;

  // The locator naming HOME/, the settings, the logging companion (as
  // HOME/kob.exe, which serves both runs) and pre-command (HOME/PRE.SH), and an
  // appendix HOME/SIG.TXT of two lines.
  void setUp(const Settings& settings = {}) const;
  // Writes the settings file from the fields (each on its own line, quoted).
  void putSettings(const Settings& settings) const;
  // Replaces the companion's body (a shell script run with the target name).
  void putCompanion(std::string_view script) const;

  // What the logging programs wrote, one line each: "pre:ARGS", "kob:ARGS".
  [[nodiscard]] std::string log() const;

  // Options for running the built program in this drive (as cwd and C:).
  [[nodiscard]] RunOptions options(std::vector<std::string> args) const;
  // The same for a run inside the test process.
  [[nodiscard]] InProcessOptions inProcess(std::vector<std::string> args) const;
  // Every entry below the drive, relative to it, in byte order.
  [[nodiscard]] std::vector<std::string> entries() const;
};

// The report a run writes for `message`, without its location: every
// report is CR LF, the message, this middle, a location, CR LF.
std::string reportPattern(std::string_view message);

// Whether `output` is exactly the reports of `messages`, in order, with any
// location of the right form.
bool isReports(std::string_view output, const std::vector<std::string>& messages);

}  // namespace vrix::support
