#!/bin/busybox sh
# The first and only process of the uart and usb tests' guest. Its console is
# the first UART (ttyS0); in the uart test the emulated device sits behind the
# second (ttyS1), in the usb test behind a USB serial adapter (ttyUSB0, made by
# devtmpfs once the adapter's driver binds; no udev); the other ttyS nodes have
# no UART behind them. It reads one command line at a time from the
# console, runs it and prints its output between markers that begin with a
# byte no command line holds (0x01), so that the test on the host tells them
# from the echo of what it typed, whatever state the console is in.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# Kernel messages would cut into the markers.
echo 1 >/proc/sys/kernel/printk
# The USB serial path, each module after those it needs.
for module in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
  insmod /modules/$module.ko || echo "guest: $module did not load"
done
cd /data

# The console's modem lines: the last field of its line in the driver's table
# ("0: uart:16550A port:000003F8 irq:4 tx:926 rx:0 RTS|CTS|DTR|DSR|CD").
console_modem_lines() { awk '$1 == "0:" { print $NF }' /proc/tty/driver/serial; }
console_state() { echo "$(stty -g) $(console_modem_lines)"; }
CONSOLE_AT_BOOT=$(console_state)

# A scan probes the console (port 1) before it finds the device (port 2).
console_after_scan() {
  before=$(console_state)
  tolvarin-flash --trace scan
  status=$?
  after=$(console_state)
  echo "console at boot: $CONSOLE_AT_BOOT"
  echo "console before: $before"
  echo "console after: $after"
  return $status
}

# await_node PATH: waits, up to ten seconds, for the node PATH to appear (a USB
# serial adapter's, which devtmpfs makes about a second after a plug-in).
await_node() {
  tries=0
  while ! [ -e "$1" ]; do
    [ $tries -ge 100 ] && { echo "no $1 after 10 s"; ls /dev/ttyUSB* 2>&1; return 1; }
    sleep 0.1
    tries=$((tries + 1))
  done
}

# hold_port PATH / release_port: another program keeps PATH open (and never
# reads it) until released.
hold_port() {
  sleep 3600 <"$1" >/dev/null 2>&1 &
  echo $! >/tmp/holder
}
release_port() { kill "$(cat /tmp/holder)"; }

# run NAME COMMAND...: COMMAND's output (stdout and stderr) and exit status.
# The console's settings are put back after each command, so that one that
# changed them (a console left raw, with VMIN 0, makes this loop's read see
# an end of input and the guest power off) spoils no later command.
run() {
  name=$1
  shift
  settings=$(stty -g)
  "$@" >/tmp/out 2>&1
  status=$?
  stty "$settings"
  printf '\001begin %s\n' "$name"
  cat /tmp/out
  printf '\n\001end %s %d\n' "$name" "$status"
}

printf '\001ready\n'
while IFS= read -r line; do
  [ "$line" = exit ] && break
  eval "$line"
done
poweroff -f
