#!/usr/bin/env bash
# The window's memory: resident size when idle after a scan, and its peak
# during a database update of the emulated device at 115200 baud. Prints a
# Markdown table. Runs under Xvfb, driven from the keyboard with xdotool.
#
#   bench/window_memory.sh [BUILD_DIR]           the sample 64 KiB database
#   bench/window_memory.sh BUILD_DIR --smoke     a 1 KiB database: shows the table
#                                                can be measured; its figures mean little
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/default}")
smoke=${2:-}
if [[ -n "$smoke" && "$smoke" != --smoke ]] || [[ $# -gt 2 ]]; then
  echo "usage: window_memory.sh [BUILD_DIR [--smoke]]" >&2
  exit 2
fi
if [[ -z "${TOLVARIN_BENCH_UNDER_XVFB:-}" ]]; then
  export TOLVARIN_BENCH_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$0" "$build" $smoke
fi

scratch=$(mktemp -d)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$scratch"; }
trap cleanup EXIT

"$build/emulator/tolvarin-emulator" --port-dir "$scratch/ports" --port 1 --baud 115200 \
  >"$scratch/emu.out" 2>"$scratch/emu.log" &
pids+=($!)
for _ in $(seq 100); do grep -q '^ready' "$scratch/emu.out" && break; sleep 0.05; done
"$build/demo/tolvarin-make-samples" "$scratch/work"
# The sample's header stays: the first kilobyte is still a database.
if [[ -n "$smoke" ]]; then truncate -s 1024 "$scratch/work/CameraDB.sr"; fi
(cd "$scratch/work" && TOLVARIN_PORT_DIR="$scratch/ports" exec "$build/app/tolvarin-update") &
app=$!
pids+=($app)
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^TOLVARIN - Flash Update Utility$' | head -n 1)
xdotool windowfocus --sync "$window"
sleep 0.3
xdotool key --clearmodifiers Tab space                    # the scan
box=$(timeout 30 xdotool search --sync --name '^API-return$' | head -n 1)
xdotool windowfocus --sync "$box"; sleep 0.2; xdotool key --clearmodifiers Return
sleep 1
kib() { awk -v k="$1" '$1 == k":" { print $2 }' "/proc/$app/status"; }
idle=$(kib VmRSS)
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers Tab space                    # Database更新
updated=no
for _ in $(seq 600); do
  if grep -A3 DatabaseUploadCommand "$scratch/emu.log" | grep -q ExitCommand; then updated=yes; break; fi
  sleep 0.05
done
peak=$(kib VmHWM)
[ "$updated" = yes ] || echo "(the update did not finish within 30 s: the peak below is not an update's)"
awk -v idle="$idle" -v peak="$peak" 'BEGIN {
  print "| window | resident |"; print "|---|---|"
  printf "| idle after the scan | %.1f MB |\n| peak during a database update | %.1f MB |\n", idle / 1024, peak / 1024 }'
xdotool key --clearmodifiers Escape
