#include "launcher/help_version.h"

namespace vrix {
namespace {

constexpr std::string_view kUsage =
    "Usage: vrix [TARGET]\n"
    "       vrix --help | --version\n"
    "\n"
    "Runs the pre-command named in the settings on the target file, then looks\n"
    "for the marker line at the start of one of the file's last lines. When it\n"
    "is missing, runs the companion program on the file and appends a line of\n"
    "one blank, the lines of the appendix file and the marker line. Without a\n"
    "target, starts the companion program alone.\n"
    "\n"
    "A target that names an existing file as written (relative or absolute, in\n"
    "its own case) is that file, whatever its name and length: the file a\n"
    "caller such as git or a mail program hands over. One that names a\n"
    "directory, a FIFO, a socket or a device file is refused before any command\n"
    "runs. Any other target is a DOS name, folded to upper case, fitted to 8.3\n"
    "(longfilename is LONGFILE.NAM) and looked up ignoring case.\n"
    "\n"
    "Files (HOME is the home prefix, the first field of \\vrix.cfg):\n"
    "  \\vrix.cfg          the locator, in the root of the current drive\n"
    "  HOMEconfig.kob     the settings: eleven fields; 6 names the appendix\n"
    "                     file, 7 is the pre-command, 8 the skip switch and\n"
    "                     11 the marker line\n"
    "  HOMEKOB.EXE        the companion program, run without a target\n"
    "  HOMEkob.exe        the companion program, run on the target\n"
    "  ~/.vrix.lock       the target lock (in the home the user database gives),\n"
    "                     made on the first run and never removed; on Windows\n"
    "                     the lock is a named mutex instead\n"
    "\n"
    "Environment:\n"
    "  VRIX_DRIVES  the drives, as LETTER=DIRECTORY items separated by ';'\n"
    "               (C=/srv/dos;D=/mnt/data); unset, C is /. Not used on\n"
    "               Windows, whose drives are the system's own.\n"
    "  VRIX_TRACE   a file to which every step of the run is appended\n"
    "  COMSPEC      the command interpreter; unset, /bin/sh (\\COMMAND.COM on\n"
    "               Windows)\n"
    "\n"
    "Exit status 0; 255 after a failure, which is reported on standard output,\n"
    "and after a pre-command that ends with a status other than 0 or by a\n"
    "signal, which is not (the run stops there: the caller's abort).\n"
    "--help and --version are answered only as the whole command line; a target\n"
    "file of either name is reached as ./--help or ./--version.\n"
    "\n"
    "More in the manual pages, vrix(1) and vrix-edit(1) (the editors for git\n"
    "and Mercurial), and in README.md under share/doc/vrix.\n";

constexpr std::string_view kVersionLine = "vrix " VRIX_VERSION "\n";

}  // namespace

std::string_view helpOrVersion(std::string_view commandTail) {
  // Blanks around the tail never count, as they do not for a target name;
  // the word itself must match byte for byte, so "--HELP", "-h" and "--help"
  // followed by more stay target names, as DOS would have them.
  const std::size_t first = commandTail.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = commandTail.find_last_not_of(' ');
  const std::string_view word = commandTail.substr(first, last - first + 1);
  if (word == "--help") return kUsage;
  if (word == "--version") return kVersionLine;
  return {};
}

}  // namespace vrix
