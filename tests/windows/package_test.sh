#!/usr/bin/env bash
# The Windows ZIP (cpack in the windows build tree): it holds
# tolvarin-flash.exe, the licence and the README for Windows users, and the
# program runs from the unpacked folder with no other file beside it.
#
#   package_test.sh WINE_RUN WINE_PREFIX BUILD_DIR VERSION
set -euo pipefail

wine_run=$1
prefix=$2
build=$3
version=$4
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d /tmp/tolvarin-zip.XXXXXX)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
zip=$work/out/tolvarin-flash-$version-windows-x64.zip
[ -f "$zip" ] || fail "no $zip (cpack made: $(ls "$work/out"))"

top=tolvarin-flash-$version-windows-x64
listed=$(python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$zip")
expected=$(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/tolvarin-flash.exe")
[ "$listed" = "$expected" ] || fail "the ZIP holds
$listed
expected
$expected"

python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/unpacked"
grep -q "COM5" "$work/unpacked/$top/README.txt" || fail "the README does not say how ports are named"
# Output to a file, not a pipe: wine's background programs would hold a pipe open.
timeout 60 "$wine_run" "$prefix" "$work/unpacked/$top/tolvarin-flash.exe" --version >"$work/version.out" 2>&1 </dev/null ||
  { cat "$work/version.out"; fail "the unpacked program did not run"; }
[ "$(tr -d '\r' <"$work/version.out")" = "tolvarin-flash $version" ] ||
  fail "the unpacked program printed: $(cat "$work/version.out")"
echo "ok: $zip"
