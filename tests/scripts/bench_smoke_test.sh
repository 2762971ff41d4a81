#!/usr/bin/env bash
# bench/run.sh --smoke on this tree's programs: every part of the benchmarks
# runs once, briefly, and prints its table. The figures mean nothing here;
# each part's heading and its rows must be there, under that heading.
#
#   bench_smoke_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT

status=0
"$source_dir/bench/run.sh" --smoke "$build_dir" >"$out" 2>&1 || status=$?
cat "$out"

fail() { echo "FAIL: $*" >&2; exit 1; }
[[ $status -eq 0 ]] || fail "bench/run.sh --smoke exited with status $status"

# The lines between a heading and the next one.
section() { awk -v h="## $1" '$0 == h { inside = 1; next } /^## / { inside = 0 } inside' "$out"; }
# Each heading, then a pattern (extended regular expression) for each row it must hold.
expect() {
  local heading=$1 text row
  shift
  grep -qxF "## $heading" "$out" || fail "no heading \"## $heading\""
  text=$(section "$heading")
  for row in "$@"; do
    grep -Eq -- "$row" <<<"$text" || fail "no row matching \"$row\" under \"## $heading\""
  done
}

number='[0-9]+(\.[0-9]+)?'
expect "Staging (CPU, Google Benchmark)" \
  "^\| BM_KeyLargestDatabase \| $number ms \| bytes_per_second=" \
  "^\| BM_DecodeLargestVoiceFile \| $number ms \| bytes_per_second="
expect "Staging (instructions per byte, callgrind)" \
  "^\| KeyDatabaseForDevice \(largest input\) \| [1-9][0-9]* \| $number \|$" \
  "^\| DecodeVoiceFile \(largest input\) \| [1-9][0-9]* \| $number \|$"
expect "Upload against the wire and the scan (emulated device at 115200 baud)" \
  "^\| scan, device on port 1 \| [0-9]+ ms \|" \
  "^\| scan, each silent port before the device \| -?[0-9]+ ms \|" \
  "^\| scan, each missing port before the device \| $number ms \|" \
  "^\| upload 1024 bytes at 115200 baud \| $number s \(wire $number s\) \| upload/wire $number "
expect "Several devices at once (tolvarin-flash --all, 115200 baud each)" \
  "^all_devices: 2 devices $number s, 1 device $number s, ratio " \
  "^all_devices: peak resident memory of info, 2 devices \(--all\) $number MB, 1 device $number MB$"
expect "The window's longest stall (offscreen, emulated device at 115200 baud)" \
  "^- ui_stall scan: max [0-9]+ ms .*\(1 silent port, then the device on port 2, identified\)$" \
  "^- ui_stall upload: max [0-9]+ ms .*\(1 KiB database at 115200 baud, with the verdict wait and the readout after it\)$"
expect "Resources of a whole command-line update (paced link)" \
  "^\| wall time \| $number s \|" \
  "^\| CPU \(user \+ system\) \| $number s = $number % of one core \|" \
  "^\| peak resident memory \| $number MB \|"
expect "The window's memory" \
  "^\| idle after the scan \| $number MB \|$" \
  "^\| peak during a database update \| $number MB \|$"
# A part that ran but not as meant says so beside its figures.
if grep -Eq 'NOT AS MEANT|did not finish|failed' "$out"; then fail "a part did not run as meant"; fi
echo "PASS: bench/run.sh --smoke"
