#!/bin/sh
# Runs one fuzz target for a while on a fresh copy of its seeds.
#   run_fuzzer.sh BINARY SEED_DIR WORK_DIR SECONDS [extra libFuzzer options...]
#
# The seeds at the size limits are megabytes, so they are made here by
# make_large_seeds.sh rather than kept in the tree, and each is run once as
# it is: mutating units of that size drops the rate from thousands of runs a
# second to a few dozen. The small seeds are then fuzzed. Findings (crash-*,
# leak-*, timeout-*) go to WORK_DIR/findings.
set -eu
binary=$1 seeds=$2 work=$3 seconds=$4
shift 4

rm -rf "$work"
mkdir -p "$work/corpus" "$work/large" "$work/findings"
cp "$seeds"/* "$work/corpus/"
"$(dirname "$0")/make_large_seeds.sh" "$(basename "$seeds")" "$work/large"

if [ -n "$(ls "$work/large")" ]; then
  "$binary" -artifact_prefix="$work/findings/" -rss_limit_mb=4096 "$work/large"/*
fi

exec "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$work/findings/" "$@" "$work/corpus"
