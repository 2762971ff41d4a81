#!/usr/bin/env bash
# Builds the initramfs of the uart and usb tests' guest: busybox (from Debian's
# busybox-static) for a shell and its tools, tolvarin-flash with the shared
# libraries it needs and their loader, the guest's init script, the files the
# updates send (under /data), and the kernel's USB serial modules (under
# /modules, uncompressed, as scripts/install-deps takes them out of the kernel
# package).
#
#   make-guest-initramfs.sh OUT INIT TOLVARIN_FLASH DATA_DIR MODULES_DIR
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: $0 OUT INIT TOLVARIN_FLASH DATA_DIR MODULES_DIR" >&2; exit 2; }
out=$1 init=$2 flash=$3 data=$4 modules=$5

busybox=/bin/busybox
if ! [ -x "$busybox" ] || ldd "$busybox" >/dev/null 2>&1; then
  echo "$0: $busybox is missing or not static: install busybox-static (scripts/install-deps)" >&2
  exit 1
fi
command -v cpio >/dev/null || { echo "$0: cpio is missing (scripts/install-deps)" >&2; exit 1; }
# The guest's init loads these, in this order.
for module in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
  [ -s "$modules/$module.ko" ] || { echo "$0: no $modules/$module.ko: run scripts/install-deps" >&2; exit 1; }
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,data,modules}
cp "$modules"/*.ko "$root/modules/"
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
