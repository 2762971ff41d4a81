#!/usr/bin/env bash
# tolvarin-flash.exe under wine against the Linux tolvarin-emulator: the
# emulator plays the device on a pseudo-terminal that the wine prefix names
# COM61. What the device receives and what the user reads are checked against
# the Linux tolvarin-flash on the same emulated device and the same files;
# exit statuses against the README's table.
#
#   flash_wine_test.sh WINE_RUN WINE_PREFIX TOLVARIN_FLASH_EXE LINUX_BUILD_DIR
#
# Ends with 77 (skipped) when the Linux build has no emulator.
set -u
wine_run=$1
prefix=$2
flash_exe=$3
linux=$4
emulator=$linux/emulator/tolvarin-emulator
linux_flash=$linux/cli/tolvarin-flash
make_samples=$linux/demo/tolvarin-make-samples
for program in "$emulator" "$linux_flash" "$make_samples"; do
  if [ ! -x "$program" ]; then
    echo "SKIP: $program is not built (the Linux build: cmake --preset default && cmake --build build/default)"
    exit 77
  fi
done
[ -d "$prefix/dosdevices" ] || { echo "FAIL: no wine prefix at $prefix"; exit 1; }

port=61
missing_port=62
link=$prefix/dosdevices/com$port
work=$(mktemp -d /tmp/tolvarin-flash-wine.XXXXXX)
emulator_pid=
stop_emulator() {
  if [ -n "$emulator_pid" ]; then
    kill "$emulator_pid" 2>/dev/null
    wait "$emulator_pid" 2>/dev/null
    emulator_pid=
  fi
}
cleanup() {
  stop_emulator
  rm -f "$link" "$prefix/dosdevices/com$missing_port"
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Wine hands a program its arguments decoded from the locale's character set.
export LC_ALL=C.UTF-8
export TOLVARIN_PORT_DIR=$work/ports  # for the Linux runs

# start_emulator OPTION...: the device on $work/ports/com$port, named COM$port in the prefix.
start_emulator() {
  stop_emulator
  rm -rf "$work/ports"
  : >"$work/emulator.log"
  "$emulator" --port-dir "$work/ports" --port "$port" --save-upload "$work/received" "$@" >"$work/emulator.log" 2>&1 &
  emulator_pid=$!
  for _ in $(seq 100); do
    grep -q '^ready' "$work/emulator.log" && break
    sleep 0.05
  done
  grep -q '^ready' "$work/emulator.log" || { fail "the emulator did not start: $(cat "$work/emulator.log")"; return 1; }
  ln -sfn "$work/ports/com$port" "$link"
  rm -f "$work/received"
}

# The output goes to files, never through a pipe: wine's background
# programs, started by the first program of a prefix, would keep a pipe open.
# windows NAME ARGUMENT...: tolvarin-flash.exe; its status in $status, its
# output in $work/NAME.out and .err.
windows() {
  local name=$1
  shift
  timeout 60 "$wine_run" "$prefix" "$flash_exe" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
  status=$?
}
# linux NAME ARGUMENT...: the same with the Linux tolvarin-flash.
linux() {
  local name=$1
  shift
  timeout 60 "$linux_flash" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
  status=$?
}
# What the user reads, without the progress lines (their speed and time left vary).
shown() { grep -v -e 'KiB/s' -e '^ *[0-9]*%  [0-9]*/[0-9]* bytes$' "$1"; }
same_text() {
  local what=$1 windows_file=$2 linux_file=$3
  if ! diff <(shown "$linux_file") <(shown "$windows_file") >"$work/diff"; then
    fail "$what: the text differs from Linux's (< Linux, > Windows):"
    cat "$work/diff"
  fi
}
expect_status() {
  [ "$status" = "$2" ] || fail "$1 ended with $status, expected $2: $(cat "$work/$3.out" "$work/$3.err")"
}

"$make_samples" "$work/samples" >/dev/null || { fail "tolvarin-make-samples"; exit 1; }
# File names and a folder name beyond ASCII.
folder="$work/Mises à jour"
mkdir -p "$folder"
cp "$work/samples/CameraDB.sr" "$folder/CameraDB-ß.sr"
cp "$work/samples/Wave.bin" "$folder/Wäve.bin"

start_emulator || exit 1

# scan finds the device on COM61.
windows scan scan
expect_status scan 0 scan
grep -qxF 'Auto scan to COM 61 (\\.\COM61)' "$work/scan.out" || fail "scan did not name COM 61: $(cat "$work/scan.out")"

# info, by number and by name, reads as on Linux.
linux info-linux --port "$port" info
windows info --port "$port" info
expect_status info 0 info
same_text info "$work/info.out" "$work/info-linux.out"
windows info-name --port COM$port info
expect_status "--port COM$port info" 0 info-name
same_text "--port COM$port info" "$work/info-name.out" "$work/info-linux.out"

# --json: each line ends in "\n" alone.
windows json --json --port "$port" info
expect_status "--json info" 0 json
if grep -q $'\r' "$work/json.out" "$work/json.err"; then fail "--json output has a carriage return: $(od -c "$work/json.out" | head)"; fi
[ -s "$work/json.out" ] && [ "$(tail -c 1 "$work/json.out" | od -An -c | tr -d ' ')" = '\n' ] ||
  fail "--json output does not end in a newline"
grep -q '"serial_number"\|"serial"' "$work/json.out" || fail "--json info carries no serial number: $(cat "$work/json.out")"

# A port with nothing behind it: "COM port not found", status 4.
rm -f "$prefix/dosdevices/com$missing_port"
windows missing --port "$missing_port" info
expect_status "--port $missing_port (no such port)" 4 missing
grep -q 'COM port not found' "$work/missing.out" "$work/missing.err" || fail "no such port: $(cat "$work/missing.err")"

# Updates from files whose names and folder are beyond ASCII: the device
# receives what it receives from the Linux tool for the same file.
for kind in database voice; do
  if [ "$kind" = database ]; then file="CameraDB-ß.sr"; else file="Wäve.bin"; fi
  cd "$folder" || exit 1
  linux "$kind-linux" --port "$port" "$kind" "$file"
  expect_status "Linux $kind" 0 "$kind-linux"
  mv "$work/received" "$work/$kind-linux.img" 2>/dev/null || fail "Linux $kind: the device received nothing"
  windows "$kind" --port "$port" "$kind" "$file"
  expect_status "$kind $file" 0 "$kind"
  cd "$work" || exit 1
  if [ ! -f "$work/received" ]; then
    fail "$kind: the device received nothing"
  elif ! cmp -s "$work/received" "$work/$kind-linux.img"; then
    fail "$kind: the device received other bytes than from the Linux tool ($(cmp "$work/received" "$work/$kind-linux.img"))"
  fi
  rm -f "$work/received"
  # Output to a file is no console: plain progress lines, no cursor moves.
  if grep -q $'\x1b' "$work/$kind.out" "$work/$kind.err"; then
    fail "$kind: terminal sequences in output that goes to a file"
  fi
  same_text "$kind" "$work/$kind.out" "$work/$kind-linux.out"
  same_text "$kind (errors)" "$work/$kind.err" "$work/$kind-linux.err"
done

# A checksum error: status 8 and the text as on Linux.
start_emulator --checksum-error || exit 1
linux checksum-linux --port "$port" database "$work/samples/CameraDB.sr"
windows checksum --port "$port" database "$work/samples/CameraDB.sr"
expect_status "database, checksum error" 8 checksum
same_text "checksum error" "$work/checksum.out" "$work/checksum-linux.out"
same_text "checksum error (errors)" "$work/checksum.err" "$work/checksum-linux.err"

# Ctrl-C while the pages go out (the device taking bytes in at 115200 baud:
# 64 KiB take some six seconds): the update stops, says the image may be
# partial, ends with 130 and leaves the line as it found it (another
# program's settings: 9600 baud, two stop bits, XON/XOFF and RTS/CTS).
#
# A Ctrl-C is one SIGINT to the program. `timeout --foreground` passes a
# signal it is sent to its command alone: without --foreground it sends it
# again to its whole process group, and the program takes two Ctrl-Cs.
# The signal goes once a progress line past 0 % is out: the upload is under
# way, and the program's handler, installed before it connects, is there
# (a SIGINT before wine has set up its own handling ends the program with
# nothing said, or is lost).
pty=
line_settings() { stty -F "$pty" -a | grep -o -w -e 'speed [0-9]* baud' -e '-\?cstopb' -e '-\?ixon' -e '-\?ixoff' -e '-\?crtscts' | tr '\n' ' '; }
# wait_for FILE PATTERN: up to 60 s for an extended regular expression in FILE.
wait_for() {
  for _ in $(seq 1200); do
    grep -qE "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
# ctrl_c NAME SIGNALS WHEN EMULATOR_OPTION...: a database update on the
# emulated device, stopped by SIGNALS Ctrl-Cs (the second once the first has
# been answered), the first once the upload is under way and WHEN ("progress":
# a progress line past 0 %; "stalled": the device has stopped taking bytes
# in; "sent": the whole image is out); status in $status, output in $work/NAME.out and .err, the line's
# settings before and after in $line_before and $line_after.
ctrl_c() {
  local name=$1 signals=$2 when=$3
  shift 3
  start_emulator --baud 115200 "$@" || return 1
  pty=$(readlink "$work/ports/com$port")
  stty -F "$pty" 9600 cstopb ixon ixoff crtscts
  line_before=$(line_settings)
  [ "$line_before" = "speed 9600 baud cstopb crtscts ixon ixoff " ] ||
    fail "$name: the line did not take another program's settings: $line_before"
  timeout --foreground 60 "$wine_run" "$prefix" "$flash_exe" --port "$port" database "$work/samples/CameraDB.sr" \
    >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  local flash=$!
  local ready
  if [ "$when" = stalled ]; then
    wait_for "$work/$name.out" '^ *0%  0/[0-9]+ bytes' && wait_for "$work/emulator.log" 'stop reading after'
    ready=$?
  elif [ "$when" = sent ]; then
    wait_for "$work/$name.out" '^100%  [0-9]+/[0-9]+ bytes'
    ready=$?
  else
    wait_for "$work/$name.out" '^ *[1-9][0-9]*%  [0-9]+/[0-9]+ bytes'
    ready=$?
  fi
  if [ "$ready" = 0 ]; then
    kill -INT "$flash"
    if [ "$signals" = 2 ]; then
      wait_for "$work/$name.err" 'Stopping the update|waiting for the device' || fail "$name: the first Ctrl-C was not answered: $(cat "$work/$name.err")"
      kill -INT "$flash"
    fi
  else
    fail "$name: the upload never got under way: $(cat "$work/$name.out" "$work/$name.err" "$work/emulator.log")"
  fi
  wait "$flash"
  status=$?
  line_after=$(line_settings)
}
image_size=$(stat -c %s "$work/samples/CameraDB.sr")
received_less() {
  local received_size
  received_size=$(stat -c %s "$work/received" 2>/dev/null || echo 0)
  [ "$received_size" -lt "$image_size" ] || fail "$1: the device received the whole image"
}

ctrl_c ctrl-c 1 progress
expect_status "Ctrl-C during the upload" 130 ctrl-c
grep -qF 'Update stopped by Ctrl-C: the device may hold a partial image, please update again' "$work/ctrl-c.err" ||
  fail "Ctrl-C: no partial-image warning: $(cat "$work/ctrl-c.err")"
grep -qF 'Camera DataBase file update failed (stopped)' "$work/ctrl-c.err" ||
  fail "Ctrl-C: no failure line: $(cat "$work/ctrl-c.err")"
grep -q 'Interrupted' "$work/ctrl-c.err" && fail "Ctrl-C: taken as two: $(cat "$work/ctrl-c.err")"
received_less Ctrl-C
[ "$line_before" = "$line_after" ] || fail "Ctrl-C: the line is not as found: $line_before, then $line_after"
# The device, out of update mode, answers again.
windows after-ctrl-c --port "$port" info
expect_status "info after Ctrl-C" 0 after-ctrl-c

# Ctrl-C twice: the second ends the program at once, the line put back, and
# "Interrupted." is the last thing it says (nothing of the stopped update
# comes after it, nothing twice, nothing called done). Once while the
# device's verdict is awaited (it comes 1.5 s after the last page), and once
# as an impatient user does when the device has stopped taking bytes in and
# the first Ctrl-C seems to do nothing (there the stop may end before the
# second comes: then that run shows nothing of it and is made again).
check_ctrl_c_twice() {
  local name=$1 what=$2
  expect_status "Ctrl-C twice $what" 130 "$name"
  last_line=$(grep -av '^$' "$work/$name.err" | tail -n 1)
  [ "$last_line" = "Interrupted." ] || fail "Ctrl-C twice $what: the last line is not \"Interrupted.\": $(cat -v "$work/$name.err")"
  repeated=$(grep -av '^$' "$work/$name.err" | sort | uniq -d)
  [ -z "$repeated" ] || fail "Ctrl-C twice $what: a line said twice ($repeated): $(cat -v "$work/$name.err")"
  grep -q 'successful' "$work/$name.out" "$work/$name.err" && fail "Ctrl-C twice $what: an update called done"
  [ "$line_before" = "$line_after" ] || fail "Ctrl-C twice $what: the line is not as found: $line_before, then $line_after"
}
ctrl_c ctrl-c-twice 2 sent --verdict-split-at 1 --split-pause-ms 1500
check_ctrl_c_twice ctrl-c-twice "during the verdict wait"
for _ in 1 2 3; do
  ctrl_c ctrl-c-stalled 2 stalled --stop-reading-after 8000
  grep -q 'Update stopped by Ctrl-C' "$work/ctrl-c-stalled.err" && ! grep -q 'Interrupted' "$work/ctrl-c-stalled.err" || break
done
check_ctrl_c_twice ctrl-c-stalled "while the device takes no bytes"
received_less "Ctrl-C twice while the device takes no bytes"

exit $((failures > 0))
