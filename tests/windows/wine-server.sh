#!/bin/sh
# The wine server that the Windows tests share, one per wine prefix:
#   wine-server.sh start PREFIX   makes the prefix if it is missing, then starts
#                                 a wine server that stays up between programs
#   wine-server.sh stop PREFIX    ends every wine process of the prefix and
#                                 waits until they are gone
# Without a server that stays up, every program's run ends with wine's own
# processes lingering for about three seconds, and the test waits for them.
# Everything wine and its server print goes to PREFIX.log: the server writes a
# dump of its state when it is ended, and a background process holding the
# test's output open would keep the test from ending.
set -eu
if [ $# -ne 2 ]; then
  echo "usage: wine-server.sh start|stop PREFIX" >&2
  exit 2
fi
action=$1
prefix=$2
log=$prefix.log
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

stop() {
  wineserver -k >>"$log" 2>&1 </dev/null || true  # fails when no server runs
  wineserver -w >>"$log" 2>&1 </dev/null
}

case $action in
  start)
    mkdir -p "$(dirname "$prefix")"
    : >"$log"
    # A server left by a run that was cut short goes first.
    stop
    # The registry reaches the disk when the server ends: a prefix with no
    # system.reg was never finished and is made again.
    if [ ! -f "$prefix/system.reg" ]; then
      rm -rf "$prefix"
      mkdir -p "$prefix"
      echo "wine-server.sh: making the wine prefix $prefix"
      wineboot -i >>"$log" 2>&1 </dev/null
      stop
      if [ ! -f "$prefix/system.reg" ]; then
        echo "wine-server.sh: wineboot did not make the prefix $prefix; its output is in $log" >&2
        exit 1
      fi
    fi
    if ! wineserver -p >>"$log" 2>&1 </dev/null; then
      echo "wine-server.sh: the wine server did not start; its output is in $log" >&2
      exit 1
    fi
    # Wine's own services start with the first program and stay as long as
    # the server: started here, they hold the log open, not the output of the
    # first test (which its test would wait on until they end).
    if ! wineboot >>"$log" 2>&1 </dev/null; then
      echo "wine-server.sh: wine's services did not start; their output is in $log" >&2
      exit 1
    fi
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: wine-server.sh start|stop PREFIX" >&2
    exit 2
    ;;
esac
