#!/usr/bin/env bash
# The window's message boxes, closed as a user closes them: the real program
# under its own Xvfb, against the emulated device, with or without a window
# manager, driven through the window system with xdotool.
#
#   message_boxes_test.sh none|openbox TOLVARIN_UPDATE TOLVARIN_EMULATOR
#
# For each kind of box (the scan's own, owned by the window; and three without
# an owner: a database file that is not there, a checksum error after an
# upload, a device that refuses update mode during a scan) and each way of
# closing it (Return, a click on OK, and Esc or the window manager's close),
# the box must appear, close, and leave the window working: Esc then closes
# the window and the program ends with status 0. Exit status 77 (skipped) when
# Xvfb, xdotool or the window manager is missing.
set -euo pipefail

if [[ $# -ne 3 ]]; then
  echo "usage: $0 none|openbox TOLVARIN_UPDATE TOLVARIN_EMULATOR" >&2
  exit 2
fi
wm=$1
app_binary=$(realpath "$2")
emulator_binary=$(realpath "$3")
source "$(dirname "$0")/xvfb_support.sh"
if [[ $wm == openbox ]] && ! command -v openbox >/dev/null; then
  echo "SKIP: openbox is not installed (apt-get install openbox)"
  exit 77
fi
xvfb_reexec "$0" "$@"

readonly port=7
readonly scan_caption='API-return'
# A box without an owner carries the application's name as its caption.
readonly ownerless_caption='tolvarin-update'

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolvarin-boxes-XXXXXX")
emulator_pid=
app_pid=
wm_pid=
stop_device_and_window() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$emulator_pid" ]] && kill "$emulator_pid" 2>/dev/null || true
  [[ -n "$app_pid" ]] && wait "$app_pid" 2>/dev/null || true
  [[ -n "$emulator_pid" ]] && wait "$emulator_pid" 2>/dev/null || true
  app_pid=
  emulator_pid=
}
cleanup() {
  stop_device_and_window
  [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

if [[ $wm == openbox ]]; then
  step "openbox"
  openbox --sm-disable --startup "touch $scratch/wm-ready" >"$scratch/openbox.log" 2>&1 &
  wm_pid=$!
  wait_for 10 test -f "$scratch/wm-ready" || fail "openbox did not start"
fi

app_gone() { ! kill -0 "$app_pid" 2>/dev/null; }
# Esc, again while the window is still there (one just focused may not take it yet).
escape_closes_window() {
  app_gone && return 0
  xdotool key --clearmodifiers Escape
  wait_for 1 app_gone
}

# Closes the box titled $1 the way $2 says, as a user would: the box must
# have the keyboard focus of its own accord, and a click on OK must reach it,
# so it has to be above the window. A box just mapped may not take the key or
# click yet: it is given them again while it is still there.
close_box() {
  local caption=$1 how=$2 box
  box=$(find_window "$caption" 30) || fail "no box \"$caption\""
  [[ -n "$box" ]] || fail "no box \"$caption\""
  wait_for 10 closes_box "$box" "$caption" "$how" || fail "the box \"$caption\" did not close on $how"
}

closes_box() {
  local box=$1 caption=$2 how=$3
  window_gone "$caption" && return 0
  case $how in
    Return | Escape | alt+F4) xdotool key --clearmodifiers "$how" ;;
    click)
      # OK is the box's only button, in its bottom right corner.
      eval "$(xdotool getwindowgeometry --shell "$box")" || return 1
      xdotool mousemove --window "$box" $((WIDTH - 44)) $((HEIGHT - 21)) click 1
      xdotool mousemove 0 0
      ;;
  esac
  wait_for 1 window_gone "$caption"
}

# Runs the window once: the box of kind $1, closed by $2.
scenario() {
  local kind=$1 how=$2
  step "$kind box, closed by $how ($wm)"
  rm -rf "$scratch/ports" "$scratch/work" "$scratch/emulator.log"
  mkdir -p "$scratch/ports" "$scratch/work"
  local device=()
  case $kind in
    checksum)
      device=(--checksum-error)
      head -c 3000 /dev/urandom >"$scratch/work/CameraDB.sr"
      ;;
    refused) device=(--no-handshake) ;;
  esac
  "$emulator_binary" --port-dir "$scratch/ports" --port "$port" --baud 115200 "${device[@]}" \
    >"$scratch/emulator.out" 2>"$scratch/emulator.log" &
  emulator_pid=$!
  wait_for 10 grep -q '^ready' "$scratch/emulator.out" || fail "the emulator did not start"

  xdotool mousemove 0 0
  (cd "$scratch/work" && TOLVARIN_PORT_DIR="$scratch/ports" exec "$app_binary") &
  app_pid=$!
  local window
  window=$(find_window "TOLVARIN - Flash Update Utility" 20) || fail "no window"
  [[ -n "$window" ]] || fail "no window"
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  wait_for 20 takes_keys "$window" "$app_pid" || fail "the window never took keys"

  # Tab from the exit button to the port button; Space scans.
  xdotool key --clearmodifiers Tab space
  case $kind in
    scan) close_box "$scan_caption" "$how" ;;
    refused)
      close_box "$ownerless_caption" "$how"
      # The scan goes on and says which port it chose.
      close_box "$scan_caption" Return
      ;;
    load | checksum)
      close_box "$scan_caption" Return
      # The scan ends a moment after its box has closed; until then a click is lost.
      wait_for 20 takes_keys "$window" "$app_pid" || fail "the window did not take input again after the scan"
      # The database button, by the template's dialog units.
      eval "$(xdotool getwindowgeometry --shell "$window")"
      xdotool mousemove --window "$window" $((WIDTH * (20 + 54) / 292)) $((HEIGHT * (194 + 11) / 233)) click 1
      xdotool mousemove 0 0
      close_box "$ownerless_caption" "$how"
      # A file that is not there is then offered to be chosen: declined.
      [[ $kind == load ]] && close_box "CameraDB.sr" Escape
      ;;
  esac
  if [[ $kind == checksum ]]; then
    grep -q 'DatabaseUploadCommand' "$scratch/emulator.log" || fail "the database was not sent"
  fi

  # The window is itself again: Esc closes it and the program ends well.
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended with the box"
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
  wait_for 10 escape_closes_window || fail "Esc did not close the window after the $kind box"
  local status=0
  wait "$app_pid" || status=$?
  app_pid=
  [[ $status -eq 0 ]] || fail "tolvarin-update exited with status $status"
  stop_device_and_window
}

closings=(Return click)
if [[ $wm == openbox ]]; then closings+=(alt+F4); else closings+=(Escape); fi
for kind in scan load checksum refused; do
  for how in "${closings[@]}"; do scenario "$kind" "$how"; done
done
echo "PASS: message boxes ($wm)"
