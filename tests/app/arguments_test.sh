#!/usr/bin/env bash
# tolvarin-update's own arguments, run as a user runs the program (offscreen):
# a folder or file that is not there, and a protocol log that cannot be
# written, whether named by --trace or by TOLVARIN_TRACE, end it with status 2
# and a message before any window; a log that can be written is created at
# the start, --trace before TOLVARIN_TRACE.
#
#   arguments_test.sh TOLVARIN_UPDATE
set -uo pipefail
app=$1
scratch=$(mktemp -d)
app_pid=
cleanup() {
  if [[ -n "$app_pid" ]]; then kill -KILL "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen
# Qt would otherwise say on stderr that it has no runtime folder.
mkdir -m 700 "$scratch/runtime"
export XDG_RUNTIME_DIR=$scratch/runtime
unset TOLVARIN_TRACE
fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs the program with a bound; its status and what it wrote to stderr.
run() {
  timeout 20 "$@" >"$scratch/out.txt" 2>"$scratch/err.txt"
  status=$?
  err=$(cat "$scratch/err.txt")
}

echo "--- a folder that is not there"
run "$app" "$scratch/no-such-folder"
[[ $status -eq 2 ]] || fail "status $status, not 2"
[[ $err == "tolvarin-update: $scratch/no-such-folder: no such file or folder" ]] || fail "stderr: $err"

echo "--- a protocol log that cannot be written, by --trace and by TOLVARIN_TRACE"
run "$app" --trace "$scratch/no-such-folder/trace.log" "$scratch"
[[ $status -eq 2 ]] || fail "--trace: status $status, not 2"
[[ $err == "tolvarin-update: cannot write the protocol log $scratch/no-such-folder/trace.log" ]] ||
  fail "--trace: stderr: $err"
run env TOLVARIN_TRACE="$scratch/no-such-folder/env.log" "$app" "$scratch"
[[ $status -eq 2 ]] || fail "TOLVARIN_TRACE: status $status, not 2"
[[ $err == "tolvarin-update: cannot write the protocol log $scratch/no-such-folder/env.log" ]] ||
  fail "TOLVARIN_TRACE: stderr: $err"

# The window opens with the log created; it is then ended by SIGTERM, which
# may come before the window has its handler (then SIGTERM's own status).
wait_for_file() {
  local deadline=$((SECONDS + 20))
  until [[ -e $1 ]]; do
    ((SECONDS < deadline)) || return 1
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.05
  done
}
opens_with_log() {
  local log=$1
  shift
  "$@" >"$scratch/out.txt" 2>"$scratch/err.txt" &
  app_pid=$!
  wait_for_file "$log" || fail "no protocol log at $log: $(cat "$scratch/err.txt")"
  kill -TERM "$app_pid"
  local waited=0
  wait "$app_pid" || waited=$?
  app_pid=
  [[ $waited -eq 0 || $waited -eq 143 ]] || fail "the window ended with status $waited on SIGTERM"
}

echo "--- TOLVARIN_TRACE names the log"
opens_with_log "$scratch/env.log" env TOLVARIN_TRACE="$scratch/env.log" "$app" "$scratch"

echo "--- --trace wins over TOLVARIN_TRACE"
opens_with_log "$scratch/option.log" env TOLVARIN_TRACE="$scratch/no-such-folder/env.log" \
  "$app" --trace "$scratch/option.log" "$scratch"

echo "PASS: tolvarin-update's arguments"
