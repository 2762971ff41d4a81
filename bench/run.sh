#!/usr/bin/env bash
# Runs every benchmark and prints the figures as one Markdown table per part.
# Benchmarks never fail on a slow machine; they print what they measured.
#
#   bench/run.sh                    the quick set (64 KiB upload; about three minutes)
#   bench/run.sh --long             adds the largest database (about three minutes more)
#   bench/run.sh --smoke BUILD_DIR  every part once, as briefly as it can run (about 10 s),
#                                   on an existing build tree's programs: shows that every
#                                   table can still be made. Its figures mean nothing (tiny
#                                   images, one silent port, two devices, no 30 s readout,
#                                   the tree's own build type). Exits 1 when a part failed.
set -uo pipefail
programs="bench/staging_bench bench/staging_once bench/wire_bench bench/ui_stall_bench cli/tolvarin-flash
  emulator/tolvarin-emulator demo/tolvarin-make-samples app/tolvarin-update"
smoke=
if [ "${1:-}" = --smoke ]; then
  if [ $# -ne 2 ] || ! build=$(cd "$2" 2>/dev/null && pwd); then
    echo "usage: bench/run.sh --smoke BUILD_DIR (an existing build tree)" >&2
    exit 2
  fi
  smoke=--smoke
  wire_options=(--smoke)
  for program in $programs; do
    if [ ! -x "$build/$program" ]; then
      echo "bench/run.sh --smoke: $build/$program is missing: build it first" \
        "(cmake --build $build --target ${program##*/})" >&2
      exit 1
    fi
  done
  cd "$(dirname "$0")/.."
else
  cd "$(dirname "$0")/.."
  build=$PWD/build/bench
  wire_options=("$@")
  scripts/install-deps
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS=-gdwarf-4 >/dev/null  # valgrind 3.19 cannot read DWARF 5
  cmake --build "$build" --target $(for program in $programs; do echo "${program##*/}"; done) >/dev/null
fi
# The parts that failed; only the brief run counts them (a benchmark run prints what it measured).
failed=()

echo "## Staging (CPU, Google Benchmark)"
echo
"$build/bench/staging_bench" --benchmark_format=console ${smoke:+--benchmark_min_time=0.001} 2>/dev/null |
  sed -n '/^BM_/p' |
  awk 'BEGIN { print "| benchmark | time | rate |"; print "|---|---|---|" }
       { rate = ""; for (i = 1; i <= NF; i++) if ($i ~ /bytes_per_second/) rate = $i;
         print "| " $1 " | " $2 " " $3 " | " rate " |" }' || failed+=("staging")
echo

if command -v valgrind >/dev/null; then
  echo "## Staging (instructions per byte, callgrind)"
  echo
  echo "| benchmark | instructions | per byte |"
  echo "|---|---|---|"
  staging_once=$build/bench/staging_once
  if [ -n "$smoke" ]; then
    # Another tree may carry DWARF 5, which valgrind 3.19 cannot read: count on
    # a copy without debugging information (callgrind names functions from the
    # symbol table).
    staging_once=$(mktemp)
    objcopy --strip-debug "$build/bench/staging_once" "$staging_once"
  fi
  for pair in "database KeyDatabaseForDevice" "voice DecodeVoiceFile"; do
    input=${pair% *} function=${pair#* }
    out=$(mktemp)
    bytes=$(valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
      --toggle-collect="tolvarin::$function*" "$staging_once" "$input" 2>/dev/null)
    total=$(grep -E '^totals:' "$out" | awk '{print $2}')
    if [ -n "$total" ] && [ -n "$bytes" ]; then
      awk -v t="$total" -v b="$bytes" -v name="$function" \
        'BEGIN { printf "| %s (largest input) | %.0f | %.2f |\n", name, t, t / b }'
    else
      echo "| $function (largest input) | not counted: callgrind or staging_once failed | |"
      failed+=("callgrind $input")
    fi
    rm -f "$out"
  done
  if [ -n "$smoke" ]; then rm -f "$staging_once"; fi
  echo
elif [ -n "$smoke" ]; then
  failed+=("callgrind (valgrind is not installed)")
fi

echo "## Upload against the wire and the scan (emulated device at 115200 baud)"
echo
"$build/bench/wire_bench" "${wire_options[@]}" || failed+=("wire")
echo

echo "## Several devices at once (tolvarin-flash --all, 115200 baud each)"
echo
bench/all_devices.sh "$build" $smoke || failed+=("several devices")
echo

echo "## The window's longest stall (offscreen, emulated device at 115200 baud)"
echo
# Qt's own warnings (no runtime folder, the offscreen platform's limits) are noise here.
QT_QPA_PLATFORM=offscreen "$build/bench/ui_stall_bench" $smoke 2>/dev/null | sed 's/^/- /' || failed+=("window stall")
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
# The sample's header stays: the first kilobyte is still a database.
if [ -n "$smoke" ]; then truncate -s 1024 "$work/files/CameraDB.sr"; fi
(cd "$work/files" && TOLVARIN_PORT_DIR="$work/ports" /usr/bin/time -v \
  "$build/cli/tolvarin-flash" --quiet database >/dev/null 2>"$work/time.txt") || failed+=("command-line update")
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
bench/window_memory.sh "$build" $smoke 2>/dev/null
status=$?
[ "$status" -eq 0 ] || failed+=("window memory")

if [ -n "$smoke" ] && [ ${#failed[@]} -gt 0 ]; then
  echo "bench/run.sh --smoke: these parts failed: ${failed[*]}" >&2
  exit 1
fi
exit "$status"
