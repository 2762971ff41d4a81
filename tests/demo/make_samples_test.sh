#!/usr/bin/env bash
# tolvarin-make-samples: a word that starts with a dash is an option, never a
# folder to create; a folder given is filled with the two sample files.
#
#   make_samples_test.sh TOLVARIN_MAKE_SAMPLES
set -u
program=$1
work=$(mktemp -d /tmp/tolvarin-samples.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# exit status | text expected (stdout+stderr) | files expected afterwards (under the work folder) | arguments
cases=(
  "0|usage: tolvarin-make-samples DIR||--help"
  "0|usage: tolvarin-make-samples DIR||-h"
  "2|unknown option '--verbose'||--verbose samples"
  "2|usage: tolvarin-make-samples DIR||"
  "2|usage: tolvarin-make-samples DIR||one two"
  "0||samples/CameraDB.sr samples/Wave.bin|samples"
  "0||-odd/CameraDB.sr -odd/Wave.bin|-- -odd"
  "1|cannot create||blocker/samples"
)
touch "$work/blocker"
for entry in "${cases[@]}"; do
  IFS='|' read -r status text files arguments <<<"$entry"
  read -r -a args <<<"$arguments"
  before=$(cd "$work" && find . | sort)
  out=$(cd "$work" && "$program" "${args[@]}" 2>&1)
  got=$?
  [ "$got" = "$status" ] || fail "'$arguments' ends with $got, expected $status: $out"
  [[ $out == *"$text"* ]] || fail "'$arguments' says '$out', expected '$text'"
  if [ -z "$files" ]; then
    after=$(cd "$work" && find . | sort)
    [ "$before" = "$after" ] || fail "'$arguments' created $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')"
  else
    for file in $files; do [ -s "$work/$file" ] || fail "'$arguments' did not write $file"; done
  fi
done
exit $((failures > 0))
