#!/bin/sh
# Fuzzes every target for longer than the ctest runs do, keeping what each
# run finds: the corpus lives under the build directory and grows from run to
# run, seeded from tests/fuzz/corpus the first time.
#
#   bench/fuzz-long.sh [MINUTES [BUILD_DIR]]     (defaults: 5, build/default)
#
# The targets are built with the project whenever the compiler is clang, as
# the default preset's is:
#   cmake --preset default && cmake --build --preset default
# Prints, per target, the executions per second and the total executions.
# Findings (crash-*, leak-*, timeout-*) go to BUILD_DIR/fuzz-findings/TARGET.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-5}
build=${2:-$root/build/default}
# Fractions of a minute are fine; libFuzzer reads 0 as "for ever", so at least 1 s.
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60); print (s < 1 ? 1 : s) }')

status=0
summary=""
found=0
for binary in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$binary" ] || continue
  found=1
  name=$(basename "$binary")
  target=${name#fuzz_}
  corpus=$build/fuzz-corpus/$target
  findings=$build/fuzz-findings/$target
  large=$build/fuzz-large-seeds/$target
  log=$build/fuzz-logs/$target.log
  mkdir -p "$corpus" "$findings" "$large" "$(dirname "$log")"
  cp -n "$root/tests/fuzz/corpus/$target"/* "$corpus/" 2>/dev/null || true

  echo "== $name: $seconds s, corpus $corpus ($(ls "$corpus" | wc -l) units)"
  # The seeds at the size limits run once each, as they are (see run_fuzzer.sh).
  rm -f "$large"/*
  "$root/tests/fuzz/make_large_seeds.sh" "$target" "$large"
  if [ -n "$(ls "$large")" ]; then
    "$binary" -artifact_prefix="$findings/" -rss_limit_mb=4096 "$large"/* >"$log" 2>&1 || {
      echo "   FAILED on a size-limit seed, see $log"; status=1; continue; }
  fi

  if "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$corpus" >>"$log" 2>&1; then
    result=ok
  else
    result="FAILED, see $log and $findings"
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  line=$(printf '%-24s %10s exec/s %14s executions  %s' "$name" "${rate:-?}" "${runs:-?}" "$result")
  echo "   $line"
  summary="$summary$line
"
done

if [ "$found" -eq 0 ]; then
  echo "no fuzz targets under $build/tests/fuzz: build them with clang first" >&2
  echo "  cmake --preset default && cmake --build --preset default" >&2
  exit 2
fi
echo
printf '%s' "$summary"
exit "$status"
