#!/usr/bin/env bash
# scripts/run with no display and no device attached: it plays a device on a
# pseudo-terminal and runs the whole flow with tolvarin-flash against it
# (scan, database, voice), then cleans up after itself.
#
#   run_without_display_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
# With a real device attached the script looks it up and writes nothing; this
# test is about the emulated flow, and leaves real devices alone.
if compgen -G '/dev/ttyUSB*' >/dev/null || compgen -G '/dev/ttyACM*' >/dev/null; then
  echo "SKIP: a serial adapter is attached; this test runs only against the emulated device"
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
(cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY -u TOLVARIN_PORT_DIR "$source_dir/scripts/run") \
  >"$scratch/out.txt" 2>&1 || status=$?
cat "$scratch/out.txt"

fail() { echo "FAIL: $*" >&2; exit 1; }
[[ $status -eq 0 ]] || fail "scripts/run exited with status $status"
expect() { grep -qF -- "$1" "$scratch/out.txt" || fail "no \"$1\" in its output"; }
expect "No device attached: playing one on a pseudo-terminal as COM3"
expect "No display: running the same flow with the command-line tool (tolvarin-flash)."
expect "Auto scan to COM 3 ("
expect "Camera DataBase file update successful"
expect "Wave files update successful"
# Its samples went to a folder of its own: nothing is left where it ran.
[[ -z "$(ls "$scratch" | grep -v '^out.txt$')" ]] || fail "it left files where it ran: $(ls "$scratch")"
echo "PASS: scripts/run without a display"
