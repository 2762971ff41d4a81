# Shared by the tests that run the real window under Xvfb: sourced, not run.
#
# xvfb_reexec SCRIPT ARGS...  re-runs the calling script under a display of its
#                             own (never the developer's desktop, whose focus
#                             xdotool would take over); exits 77 (skipped) when
#                             a tool is missing.
# wait_for SECONDS CMD...     waits for CMD to succeed, false after SECONDS.
# takes_keys WINDOW PID       whether the window takes keys now (see below).
# step, fail                  report progress and failures (fail exits 1,
#                             showing $scratch/emulator.log when there is one).

readonly main_title='^TOLVARIN - Flash Update Utility$'

xvfb_reexec() {
  local script=$1
  shift
  [[ -n "${TOLVARIN_E2E_UNDER_XVFB:-}" ]] && return 0
  local tool
  for tool in xvfb-run Xvfb xauth xdotool; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed (apt-get install xvfb xauth xdotool)"
      exit 77
    fi
  done
  export TOLVARIN_E2E_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$script" "$@"
}

step() { echo "--- $*"; }

fail() {
  echo "FAIL: $*" >&2
  if [[ -n "${scratch:-}" && -f "$scratch/emulator.log" ]]; then
    echo "--- emulator log:" >&2
    cat "$scratch/emulator.log" >&2 || true
  fi
  exit 1
}

wait_for() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# The visible top-level window titled exactly $1, waited for up to $2 seconds.
find_window() {
  timeout "$2" xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1
}

window_gone() { ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }

# Whether process $1 shows a window other than $2 (its context menu here).
other_window_shown() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | grep -qvx "$2"; }
other_window_gone() { ! other_window_shown "$@"; }

# Whether the window $1 of process $2 takes keys now, found out as a keyboard
# user would: Shift+F10 opens its context menu, a window of its own, and Esc
# closes the menu again. A window that does not have the focus yet, or that
# is busy with a device operation (which drops all input meanwhile, keys
# included), opens no menu, and the keys are lost rather than kept for later.
# For wait_for, before keys that must not be lost (Tab, Space); no other window
# of the process may be up. Esc goes only to a menu on screen: on the window
# itself it would close it.
takes_keys() {
  local window=$1 pid=$2
  xdotool windowfocus --sync "$window" 2>/dev/null || return 1
  xdotool key --clearmodifiers shift+F10
  wait_for 1 other_window_shown "$pid" "$window" || return 1
  local tries
  for tries in 1 2 3; do
    other_window_shown "$pid" "$window" || return 0
    xdotool key --clearmodifiers Escape
    wait_for 1 other_window_gone "$pid" "$window" && return 0
  done
  fail "the window's context menu did not close on Esc"
}
