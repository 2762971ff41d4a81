#!/usr/bin/env bash
# Makes docs/window.png, the README's picture of the window: tolvarin-update
# under Xvfb against the emulated device, right after a port scan has found
# and identified it (the "API-return" box dismissed).
#
#   scripts/screenshot.sh [BUILD_DIR] [OUTPUT]
#
# BUILD_DIR holds the built tolvarin-update and tolvarin-emulator (default:
# build/default); OUTPUT defaults to docs/window.png. Needs xvfb, xauth and
# xdotool (apt-get install xvfb xauth xdotool) and fonts-wqy-microhei for the
# Chinese texts. The window takes its own picture (its hidden --screenshot
# option), so no screen-capture tool is needed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/default}")
output=$(realpath -m "${2:-$root/docs/window.png}")
app="$build/app/tolvarin-update"
emulator="$build/emulator/tolvarin-emulator"
for binary in "$app" "$emulator"; do
  [[ -x "$binary" ]] || { echo "screenshot.sh: $binary is not built" >&2; exit 1; }
done

if [[ -z "${TOLVARIN_SCREENSHOT_UNDER_XVFB:-}" ]]; then
  for tool in xvfb-run xauth xdotool; do
    command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is not installed" >&2; exit 1; }
  done
  export TOLVARIN_SCREENSHOT_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$0" "$build" "$output"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolvarin-screenshot-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

"$emulator" --port-dir "$scratch/ports" --port 3 >"$scratch/emulator.out" 2>"$scratch/emulator.log" &
pids+=($!)
wait_for 10 grep -q '^ready' "$scratch/emulator.out" || { echo "screenshot.sh: the emulator did not start" >&2; exit 1; }

xdotool mousemove 0 0  # no button lit up in the picture
mkdir -p "$scratch/work"
(cd "$scratch/work" && TOLVARIN_PORT_DIR="$scratch/ports" exec "$app" --screenshot "$scratch/window.png") &
pids+=($!)
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^TOLVARIN - Flash Update Utility$' | head -n 1)
xdotool windowfocus --sync "$window"
sleep 0.3
# Focus starts on the exit button; Tab reaches the port button; Space scans.
xdotool key --clearmodifiers Tab space
box=$(timeout 30 xdotool search --sync --name '^API-return$' | head -n 1)
xdotool windowfocus --sync "$box"
sleep 0.2
xdotool key --clearmodifiers Return
wait_for 10 test -s "$scratch/window.png" || { echo "screenshot.sh: no picture was taken" >&2; exit 1; }
sleep 0.2
mkdir -p "$(dirname "$output")"
cp "$scratch/window.png" "$output"
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers Escape
echo "wrote $output"
