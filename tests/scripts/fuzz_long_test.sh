#!/usr/bin/env bash
# bench/fuzz-long.sh for about a second a target: it finds this tree's fuzz
# targets, runs each, and says "ok" for each with its figures.
#
#   fuzz_long_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT

status=0
"$source_dir/bench/fuzz-long.sh" 0.02 "$build_dir" >"$out" 2>&1 || status=$?
cat "$out"

fail() { echo "FAIL: $*" >&2; exit 1; }
[[ $status -eq 0 ]] || fail "bench/fuzz-long.sh exited with status $status"
for target in fuzz_camera_database fuzz_device_info fuzz_exchange fuzz_voice_file; do
  grep -Eq "^$target +[0-9]+ exec/s +[0-9]+ executions +ok\$" "$out" || fail "no figures and \"ok\" for $target"
done
echo "PASS: bench/fuzz-long.sh"
