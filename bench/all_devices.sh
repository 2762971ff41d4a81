#!/usr/bin/env bash
# Several devices at once: four emulated devices at 115200 baud, each given the
# same 64 KiB camera database by one `tolvarin-flash --all database`, against
# one device alone given it by `tolvarin-flash database`. Each device has its
# own wire, so the four should take about as long as the one. Then the memory
# of several sessions: the peak resident size of `tolvarin-flash --all info`
# over sixteen devices against `tolvarin-flash info` of one. A session that
# stages no image holds no memory for one, so the sixteen should cost little
# more than the one.
#
#   bench/all_devices.sh BUILD_DIR           as above
#   bench/all_devices.sh BUILD_DIR --smoke   two devices and a 1 KiB database, two
#                                            for the memory: shows both lines can be
#                                            measured; its figures mean little
set -uo pipefail
usage="usage: all_devices.sh BUILD_DIR [--smoke]"
build=$(cd "${1:?$usage}" && pwd)
if [ $# -eq 1 ]; then
  several=4 database_size=65536 many=16
elif [ $# -eq 2 ] && [ "$2" = --smoke ]; then
  several=2 database_size=1024 many=2
else
  echo "$usage" >&2
  exit 2
fi
flash="$build/cli/tolvarin-flash"
emulator_binary="$build/emulator/tolvarin-emulator"
work=$(mktemp -d)
emulators=()
cleanup() {
  for pid in "${emulators[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# Emulated devices on ports 1..N of their own port directory, each with its own
# serial number and text, once each says "ready" (a busy machine may take a while).
start_devices() {
  local dir=$1 count=$2 port
  mkdir -p "$dir"
  for port in $(seq "$count"); do
    "$emulator_binary" --port-dir "$dir" --port "$port" --baud 115200 --serial $((1000 + port)) \
      --text "BENCH-$port" >"$dir/emu$port.out" 2>"$dir/emu$port.log" &
    emulators+=($!)
  done
  for port in $(seq "$count"); do
    for _ in $(seq 200); do grep -q '^ready' "$dir/emu$port.out" 2>/dev/null && break; sleep 0.1; done
    if ! grep -q '^ready' "$dir/emu$port.out" 2>/dev/null; then
      echo "The emulated device on port $port did not start within 20 s; its log:" >&2
      cat "$dir/emu$port.log" >&2
      exit 1
    fi
  done
}

# Seconds one run of tolvarin-flash takes with its ports in `dir`; fails when the run does.
timed_run() {
  local dir=$1
  shift
  local start end status
  start=$(date +%s.%N)
  (cd "$work/files" && TOLVARIN_PORT_DIR="$dir" "$flash" --quiet "$@" >"$work/run.out" 2>"$work/run.err")
  status=$?
  end=$(date +%s.%N)
  if [ "$status" -ne 0 ]; then
    echo "tolvarin-flash $* failed with exit status $status:" >&2
    cat "$work/run.out" "$work/run.err" >&2
    return 1
  fi
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }'
}

# Peak resident memory (MB) of one run of tolvarin-flash with its ports in `dir`; fails when the run does.
peak_memory() {
  local dir=$1
  shift
  if ! (cd "$work/files" && TOLVARIN_PORT_DIR="$dir" /usr/bin/time -f %M -o "$work/time.txt" \
        "$flash" --quiet "$@" >"$work/run.out" 2>"$work/run.err"); then
    echo "tolvarin-flash $* failed:" >&2
    cat "$work/run.out" "$work/run.err" >&2
    return 1
  fi
  awk '{ printf "%.1f", $1 / 1024 }' "$work/time.txt"
}

mkdir -p "$work/files"
head -c "$database_size" /dev/urandom >"$work/files/CameraDB.sr"

start_devices "$work/one" 1
one=$(timed_run "$work/one" database) || exit 1
start_devices "$work/several" "$several"
time_several=$(timed_run "$work/several" --all database) || exit 1

awk -v n="$several" -v tn="$time_several" -v t1="$one" \
  'BEGIN { printf "all_devices: %d devices %.2f s, 1 device %.2f s, ratio %.2f (goal <= 1.10)\n", n, tn, t1, tn / t1 }'

start_devices "$work/many" "$many"
memory_many=$(peak_memory "$work/many" --all info) || exit 1
memory_one=$(peak_memory "$work/one" info) || exit 1
echo "all_devices: peak resident memory of info, $many devices (--all) $memory_many MB, 1 device $memory_one MB"
