#!/usr/bin/env bash
# Runs every benchmark and prints the figures as one Markdown table per part.
# Benchmarks never fail on a slow machine; they print what they measured.
#
#   bench/run.sh          the quick set (64 KiB upload; about three minutes)
#   bench/run.sh --long   adds the largest database (about three minutes more)
set -uo pipefail
cd "$(dirname "$0")/.."
build=build/bench
scripts/install-deps
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS=-gdwarf-4 >/dev/null  # valgrind 3.19 cannot read DWARF 5
cmake --build "$build" --target staging_bench staging_once wire_bench ui_stall_bench tolvarin-flash \
  tolvarin-emulator tolvarin-make-samples tolvarin-update >/dev/null

echo "## Staging (CPU, Google Benchmark)"
echo
"$build/bench/staging_bench" --benchmark_format=console 2>/dev/null | sed -n '/^BM_/p' |
  awk 'BEGIN { print "| benchmark | time | rate |"; print "|---|---|---|" }
       { rate = ""; for (i = 1; i <= NF; i++) if ($i ~ /bytes_per_second/) rate = $i;
         print "| " $1 " | " $2 " " $3 " | " rate " |" }'
echo

if command -v valgrind >/dev/null; then
  echo "## Staging (instructions per byte, callgrind)"
  echo
  echo "| benchmark | instructions | per byte |"
  echo "|---|---|---|"
  for pair in "database KeyDatabaseForDevice" "voice DecodeVoiceFile"; do
    set -- $pair
    out=$(mktemp)
    bytes=$(valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
      --toggle-collect="tolvarin::$2*" "$build/bench/staging_once" "$1" 2>/dev/null)
    total=$(grep -E '^totals:' "$out" | awk '{print $2}')
    awk -v t="$total" -v b="$bytes" -v name="$2" \
      'BEGIN { printf "| %s (largest input) | %.0f | %.2f |\n", name, t, t / b }'
    rm -f "$out"
  done
  echo
fi

echo "## Upload against the wire and the scan (emulated device at 115200 baud)"
echo
"$build/bench/wire_bench" "$@"
echo

echo "## Several devices at once (tolvarin-flash --all, 115200 baud each)"
echo
bench/all_devices.sh "$build"
echo

echo "## The window's longest stall (offscreen, emulated device at 115200 baud)"
echo
# Qt's own warnings (no runtime folder, the offscreen platform's limits) are noise here.
QT_QPA_PLATFORM=offscreen "$build/bench/ui_stall_bench" 2>/dev/null | sed 's/^/- /'
echo

echo "## Resources of a whole command-line update (paced link)"
echo
emulator=
work=$(mktemp -d)
cleanup() {
  if [ -n "$emulator" ]; then kill "$emulator" 2>/dev/null; wait "$emulator" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/ports" "$work/files"
"$build/emulator/tolvarin-emulator" --port-dir "$work/ports" --port 1 --baud 115200 >"$work/emu.out" 2>"$work/emu.log" &
emulator=$!
# The device is there once the emulator says "ready"; a busy machine may take a while.
for _ in $(seq 200); do grep -q '^ready' "$work/emu.out" 2>/dev/null && break; sleep 0.1; done
if ! grep -q '^ready' "$work/emu.out" 2>/dev/null; then
  echo "The emulated device did not start within 20 s; its log:" >&2
  cat "$work/emu.log" >&2
  exit 1
fi
"$build/demo/tolvarin-make-samples" "$work/files"
(cd "$work/files" && TOLVARIN_PORT_DIR="$work/ports" /usr/bin/time -v \
  "$OLDPWD/$build/cli/tolvarin-flash" --quiet database >/dev/null 2>"$work/time.txt")
awk -F': ' '/Elapsed \(wall/ { wall = $2 } /User time/ { user = $2 } /System time/ { sys = $2 }
            /Maximum resident/ { rss = $2 }
            END { split(wall, p, ":"); secs = p[1] * 60 + p[2];
                  printf "| measure | figure | goal |\n|---|---|---|\n";
                  printf "| wall time | %.1f s | |\n", secs;
                  printf "| CPU (user + system) | %.2f s = %.1f %% of one core | under 2 %% |\n", user + sys, 100 * (user + sys) / secs;
                  printf "| peak resident memory | %.1f MB | under 16 MB |\n", rss / 1024 }' "$work/time.txt"
echo
echo "## The window's memory"
echo
bench/window_memory.sh "$build" 2>/dev/null
