#!/usr/bin/env bash
# The bash completion of tolvarin-flash, loaded in a plain bash (no
# bash-completion package) and asked what a user pressing Tab would be offered.
#
#   completion_test.sh COMPLETION_FILE
set -u
completion=$1
work=$(mktemp -d /tmp/tolvarin-completion.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files/maps" "$work/files/old.sr.d" "$work/ports" "$work/odd"
touch "$work/files/CameraDB.sr" "$work/files/backup.SR" "$work/files/Wave.bin" "$work/files/notes.txt" \
      "$work/odd/database-2026" "$work/odd/voice-2026"
ln -s /dev/null "$work/ports/com3"
ln -s /dev/null "$work/ports/com12"

# shellcheck source=/dev/null
source "$completion"
failures=0
[ "$(complete -p tolvarin-flash 2>/dev/null)" = "complete -F _tolvarin_flash tolvarin-flash" ] ||
  { echo "FAIL: not registered for tolvarin-flash"; failures=$((failures + 1)); }

# What Tab offers after the words given; the last word is the one being typed.
offered() {
  COMP_WORDS=(tolvarin-flash "$@")
  COMP_CWORD=$#
  COMP_LINE="tolvarin-flash $*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tolvarin_flash
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

# folder | expected offer | words typed
cases=(
  "files|database info scan voice voice-test|"
  "files|voice voice-test|v"
  "files|--all --help --json --port --quiet --trace --version --wait|-"
  "files|database info scan voice|--all "
  "files|voice|--json --all v"
  "files|--port|--p"
  "files|database info scan voice voice-test|--port 3 --quiet "
  "files|12 3|--port "
  "files|12|--port 1"
  "files|/dev/null|--port /dev/nul"
  "files||--wait "
  "files|database info scan voice voice-test|--wait 30 --port /dev/ttyUSB0 "
  "files|CameraDB.sr backup.SR maps old.sr.d|database "
  "files|Wave.bin maps old.sr.d|--json voice "
  "files|Wave.bin|--port 3 voice W"
  "files|notes.txt|database n"
  "files||database CameraDB.sr "
  "files||scan "
  "files|--json|database --j"
  "odd|database-2026 voice-2026|voice "
)
for entry in "${cases[@]}"; do
  IFS='|' read -r folder expected typed <<<"$entry"
  # The word being typed is the last one; a trailing space starts a new, empty one.
  read -r -a words <<<"$typed"
  [[ -z $typed || $typed == *" " ]] && words+=("")
  got=$(cd "$work/$folder" && TOLVARIN_PORT_DIR="$work/ports" offered "${words[@]}")
  if [ "$got" != "$expected" ]; then
    echo "FAIL: in $folder, 'tolvarin-flash $typed<Tab>' offers '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
done

# Without a port folder there are no port numbers to offer (and no error).
got=$(cd "$work/files" && TOLVARIN_PORT_DIR= offered --port "")
[ -z "$got" ] || { echo "FAIL: '--port <Tab>' without a port folder offers '$got'"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "completion: every line typed is offered what it should"
exit $((failures > 0))
