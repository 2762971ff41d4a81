#!/usr/bin/env bash
# The real window, end to end: tolvarin-update under its own Xvfb, against the
# emulated device on a pseudo-terminal, driven from the keyboard as a user
# would, with xdotool.
#
#   end_to_end_test.sh TOLVARIN_UPDATE TOLVARIN_EMULATOR KEY_DATABASE_IMAGE
#
# It checks that the focus starts on the exit button and Tab reaches the port
# button, that Space there scans and the "API-return" box appears, that the
# device is identified, that the database button updates the device with the
# file keyed for it byte for byte, that clicks and keys made during the update
# do not fire afterwards (while a click made afterwards does), that Esc
# closes the window, and that Ctrl-C in the terminal that started the window
# (SIGINT) and that terminal going away (SIGHUP) each stop an update at a page,
# close the port and then the window, with status 0. Exit status 77
# (skipped) when Xvfb or xdotool is missing.
set -euo pipefail

if [[ $# -ne 3 ]]; then
  echo "usage: $0 TOLVARIN_UPDATE TOLVARIN_EMULATOR KEY_DATABASE_IMAGE" >&2
  exit 2
fi
app_binary=$(realpath "$1")
emulator_binary=$(realpath "$2")
key_image=$(realpath "$3")

source "$(dirname "$0")/xvfb_support.sh"
xvfb_reexec "$0" "$@"

readonly title='^TOLVARIN - Flash Update Utility$'
readonly port=7
readonly serial=4242
readonly device_text='E2E UNIT'

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolvarin-e2e-XXXXXX")
emulator_pid=
app_pid=
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$emulator_pid" ]] && kill "$emulator_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

log_count() { grep -c -- "$1" "$scratch/emulator.log" || true; }
app_running() { kill -0 "$app_pid" 2>/dev/null; }
no_box() { ! xdotool search --name '^API-return$' >/dev/null 2>&1; }
# The port has been closed after the last upload began: that update is over.
upload_over() {
  awk '/DatabaseUploadCommand/ { upload = NR } /\] close$/ { closed = NR } END { exit !(upload && closed > upload) }' \
    "$scratch/emulator.log"
}
app_gone() { ! kill -0 "$app_pid" 2>/dev/null; }
# Esc, again while the window is still there (one just focused may not take it yet).
escape_closes_window() {
  app_gone && return 0
  xdotool key --clearmodifiers Escape
  wait_for 1 app_gone
}
# Return on the API-return box, again if a box that is not yet ready to take
# keys let it pass: a second Return reaches only a box still up.
return_closes_box() {
  local box
  box=$(xdotool search --name '^API-return$' | head -n 1) || return 0
  xdotool windowfocus --sync "$box" 2>/dev/null && xdotool key --clearmodifiers Return
  wait_for 1 no_box
}

# A database of 40000 bytes, keyed by serial number (selector byte 14 = 0):
# at the emulator's 115200 baud its upload takes a few seconds, time enough to
# click around while it runs.
mkdir -p "$scratch/ports" "$scratch/work"
head -c 40000 /dev/urandom >"$scratch/work/CameraDB.sr"
printf '\000' | dd of="$scratch/work/CameraDB.sr" bs=1 seek=14 conv=notrunc status=none
"$key_image" "$scratch/work/CameraDB.sr" "$scratch/expected.bin" "$serial" "$device_text"

step "emulator on port $port"
"$emulator_binary" --port-dir "$scratch/ports" --port "$port" --serial "$serial" --text "$device_text" \
  --baud 115200 --save-upload "$scratch/received.bin" >"$scratch/emulator.out" 2>"$scratch/emulator.log" &
emulator_pid=$!
wait_for 10 grep -q '^ready' "$scratch/emulator.out" || fail "the emulator did not start"

step "the window"
xdotool mousemove 0 0  # nowhere near a button when the window appears
# Started elsewhere on the file, as the desktop's menu starts it on what the
# user opened, with the protocol log on.
(cd "$scratch" && TOLVARIN_PORT_DIR="$scratch/ports" exec "$app_binary" --trace "$scratch/trace.log" \
  "$scratch/work/CameraDB.sr") &
app_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name "$title" | head -n 1) || fail "no window"
wait_for 20 takes_keys "$window" "$app_pid" || fail "the window never took keys"

step "Tab from the exit button to the port button, Space: the scan"
xdotool key --clearmodifiers Tab
xdotool key --clearmodifiers space
timeout 30 xdotool search --sync --name '^API-return$' >/dev/null || fail "no API-return box after the scan"
[[ $(log_count 'DeviceInfoCommand') -eq 1 ]] || fail "the device was not identified"
wait_for 10 return_closes_box || fail "the API-return box did not close on Return"

# Where the buttons are, from the template's dialog units: the window's size
# is the template's, scaled by the same factors.
eval "$(xdotool getwindowgeometry --shell "$window")"
at() { echo "$((X + WIDTH * $1 / 292)) $((Y + HEIGHT * $2 / 233))"; }
read -r exit_x exit_y < <(at $((146 + 129 / 2)) $((126 + 24 / 2)))
read -r database_x database_y < <(at $((20 + 108 / 2)) $((194 + 23 / 2)))

step "Tab to the database button, Space: the update"
# The scan ends a moment after its box has closed; until then keys are lost.
wait_for 20 takes_keys "$window" "$app_pid" || fail "the window did not take keys again after the scan"
xdotool key --clearmodifiers Tab
xdotool key --clearmodifiers space
wait_for 20 grep -q 'DatabaseUploadCommand' "$scratch/emulator.log" || fail "the update did not start"

step "clicks and keys while it runs"
xdotool mousemove "$database_x" "$database_y" click 1
xdotool mousemove "$exit_x" "$exit_y" click 1
xdotool key --clearmodifiers Escape space Return
[[ ! -f "$scratch/received.bin" ]] || fail "the update ended before the clicks were made: no test"

wait_for 30 test -f "$scratch/received.bin" || fail "the image never arrived"
wait_for 20 upload_over || fail "the update did not end"
grep -q 'matches' "$scratch/emulator.log" || fail "the device found a checksum error"
cmp "$scratch/expected.bin" "$scratch/received.bin" || fail "the device did not receive the keyed database"

step "what came during the update is gone: a click now on the port button scans"
# The window handles input in order, so the clicks and keys made during the
# update come before this click: had one of them closed the window or started
# another update, this click would meet no window, or be dropped as input
# during that update, and no scan's box would come. The click is repeated
# until the window takes input again (the update's end is seen at the device
# a moment before the window has finished with it).
read -r port_x port_y < <(at $((20 + 111 / 2)) $((126 + 24 / 2)))
scan_box() { xdotool search --name '^API-return$' >/dev/null 2>&1; }
click_until_scan_box() {
  app_running || return 2
  xdotool mousemove "$port_x" "$port_y" click 1
  wait_for 2 scan_box
}
wait_for 20 click_until_scan_box || fail "a click made during the update closed the window, or a click now did nothing"
[[ $(log_count 'DatabaseUploadCommand') -eq 1 ]] || fail "a click made during the update started another one"
wait_for 10 return_closes_box || fail "the API-return box did not close on Return"

step "a click made now does start an update"
rm -f "$scratch/received.bin"
xdotool mousemove "$database_x" "$database_y" click 1
wait_for 30 test -f "$scratch/received.bin" || fail "a click on the database button did nothing"
wait_for 20 upload_over || fail "the second update did not end"
cmp "$scratch/expected.bin" "$scratch/received.bin" || fail "the second update sent other bytes"

step "the protocol log"
grep -q 'open  .*com7.*: opened' "$scratch/trace.log" || fail "the protocol log has no open of the device's port"
grep -q -- '->.*|K' "$scratch/trace.log" || fail "the protocol log has no frame sent"

step "Esc closes the window"
xdotool mousemove 0 0
xdotool windowfocus --sync "$window"
wait_for 10 escape_closes_window || fail "Esc did not close the window"
status=0
wait "$app_pid" || status=$?
app_pid=
[[ $status -eq 0 ]] || fail "tolvarin-update exited with status $status"

# A stop signal during an update: stopped at a page, the port closed, the
# window gone, status 0. INT is Ctrl-C in the terminal that started the window;
# HUP is that terminal going away, or the end of the session.
stop_during_update() {
  local signal=$1
  rm -f "$scratch/received.bin"
  local uploads_before
  uploads_before=$(log_count 'DatabaseUploadCommand')
  # With job control on, as in a terminal: a background job started without it
  # would have SIGINT ignored from the start.
  set -m
  (cd "$scratch" && TOLVARIN_PORT_DIR="$scratch/ports" exec "$app_binary" "$scratch/work") &
  app_pid=$!
  set +m
  window=$(timeout 20 xdotool search --sync --onlyvisible --name "$title" | head -n 1) || fail "no window"
  wait_for 20 takes_keys "$window" "$app_pid" || fail "the window never took keys"
  xdotool key --clearmodifiers Tab
  xdotool key --clearmodifiers space
  timeout 30 xdotool search --sync --name '^API-return$' >/dev/null || fail "no API-return box after the scan"
  wait_for 10 return_closes_box || fail "the API-return box did not close on Return"
  wait_for 20 takes_keys "$window" "$app_pid" || fail "the window did not take keys again after the scan"
  xdotool key --clearmodifiers Tab
  xdotool key --clearmodifiers space
  upload_started() { (($(log_count 'DatabaseUploadCommand') > uploads_before)); }
  wait_for 20 upload_started || fail "the update did not start"
  kill "-$signal" "$app_pid"
  wait_for 10 app_gone || fail "the window did not close after SIG$signal"
  status=0
  wait "$app_pid" || status=$?
  app_pid=
  [[ $status -eq 0 ]] || fail "tolvarin-update exited with status $status after SIG$signal"
  # The port closed in the middle of the image (the exit frame that comes
  # before the close is part of the image as the device sees it).
  tail -n 3 "$scratch/emulator.log" | grep -q -E '\] closed after [0-9]+ of 40000 image bytes$' ||
    fail "the update was not stopped in the middle of the image by SIG$signal"
}

step "Ctrl-C during an update: stopped at a page, the port closed, the window gone"
stop_during_update INT
step "SIGHUP during an update: stopped at a page, the port closed, the window gone"
stop_during_update HUP
echo "PASS: end to end"
