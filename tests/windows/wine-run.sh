#!/bin/sh
# Runs a Windows program under wine in the given wine prefix and exits with
# the program's exit status:
#   wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
# The prefix is made, and its wine server started, by wine-server.sh (the
# test fixture "wine"); a missing prefix is an error here, not made on the fly
# (that takes seconds and would race between tests running side by side).
set -eu
if [ $# -lt 2 ]; then
  echo "usage: wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]" >&2
  exit 2
fi
prefix=$1
shift
if [ ! -f "$prefix/system.reg" ]; then
  echo "wine-run.sh: no wine prefix at $prefix (made by the test fixture \"wine\": wine-server.sh start $prefix)" >&2
  exit 2
fi
# No wine debug channels on the program's output; no offer to install wine's
# .NET and browser engine.
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
