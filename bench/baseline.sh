#!/bin/sh
# The appending job done with a shell and standard tools: the script one would
# write instead of VRIX, and the baseline its speed is measured against.
#
#   cd DRIVE-ROOT && baseline.sh TARGET
#
# Reads the home prefix from vrix.cfg and the eleven settings from the home
# prefix's config.kob (one field a line), stops when the skip switch is set,
# runs the pre-command on the target, looks for the marker at the start of one
# of the target's last four lines and, when it is not there, runs the companion
# and appends a line of one blank, every appendix line longer than one byte and
# the marker, each ended by CR LF. Unlike VRIX it takes the target name as it
# is given, reads one field a line without quotes or commas, and knows nothing
# of 0x1A.
set -eu
target=$1
cr=$(printf '\r')

home=
IFS= read -r home < vrix.cfg || [ -n "$home" ]
home=${home%"$cr"}

count=0
while [ $count -lt 11 ] && IFS= read -r field; do
  count=$((count + 1))
  field=${field%"$cr"}
  case $count in
    6) appendix=$field ;;
    7) pre_command=$field ;;
    8) skip=$field ;;
    11) marker=$field ;;
  esac
done < "${home}config.kob"
if [ $count -lt 11 ]; then
  echo "baseline: ${home}config.kob holds fewer than eleven fields" >&2
  exit 1
fi

case $skip in *[1-9]*) exit 0 ;; esac

eval "$pre_command \"\$target\""

# A blank marker is never looked for; the lines keep their CR, which the
# match at the start of the line does not see.
marker_present() {
  case $marker in *[!\ ]*) ;; *) return 1 ;; esac
  tail -n 4 "$target" | {
    while IFS= read -r line; do
      case $line in "$marker"*) exit 0 ;; esac
    done
    exit 1
  }
}
if marker_present; then exit 0; fi

"${home}kob.exe" "$target"

{
  printf ' \r\n'
  written=0
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%"$cr"}
    if [ ${#line} -gt 1 ]; then
      printf '%s\r\n' "$line"
      written=1
    fi
  done < "$appendix"
  case $marker in
    *[!\ ]*) [ $written = 0 ] || printf '%s\r\n' "$marker" ;;
  esac
} >> "$target"
