#!/usr/bin/env bash
# Builds the initramfs of the uart test's guest: busybox (from Debian's
# busybox-static) for a shell and its tools, tolvarin-flash with the shared
# libraries it needs and their loader, the guest's init script, and the files
# the updates send (under /data).
#
#   make-guest-initramfs.sh OUT INIT TOLVARIN_FLASH DATA_DIR
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 OUT INIT TOLVARIN_FLASH DATA_DIR" >&2; exit 2; }
out=$1 init=$2 flash=$3 data=$4

busybox=/bin/busybox
if ! [ -x "$busybox" ] || ldd "$busybox" >/dev/null 2>&1; then
  echo "$0: $busybox is missing or not static: install busybox-static (scripts/install-deps)" >&2
  exit 1
fi
command -v cpio >/dev/null || { echo "$0: cpio is missing (scripts/install-deps)" >&2; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,data}
cp "$busybox" "$root/bin/busybox"
cp "$flash" "$root/bin/tolvarin-flash"
cp "$init" "$root/init"
chmod 755 "$root/init" "$root/bin/tolvarin-flash"
cp -r "$data"/. "$root/data/"

# The libraries and the loader, each at the path the binary asks for it
# ("libstdc++.so.6 => /lib/x86_64-linux-gnu/libstdc++.so.6 (0x...)", and the
# loader as a bare path).
ldd "$flash" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' | while read -r lib; do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done

(cd "$root" && find . -print0 | sort -z | cpio --null -o -H newc -R 0:0 --quiet) > "$out"
