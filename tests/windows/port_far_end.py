#!/usr/bin/env python3
"""The far end of the COM ports the Win32 port backend's tests open under wine.

    port_far_end.py --prefix WINEPREFIX --first-port N --timeout S -- COMMAND...

Makes pseudo-terminals and names them as COM ports in the wine prefix
($WINEPREFIX/dosdevices/comN is a link to the terminal), plays the far end of
each, runs COMMAND (the test program under wine) with the ports' numbers in
its environment, and ends with COMMAND's exit status; with 1 when a far end
saw something wrong, and with 124 when COMMAND outlasted S seconds.

The ports, numbered from N on (TOLVARIN_WIRE_PORT_<ROLE> = the number):
  TALK      a device that answers commands, one byte each:
              S  sends "spl", and 30 ms later "it!"
              E  takes in 65536 bytes, then sends 65536 bytes, then Y when
                 what it took in was Pattern(65536, 1), N if not
                 (what it sends is Pattern(65536, 2))
              other bytes are ignored
  HANGUP    a device that goes away (its terminal closed) when it reads H
  NULL      /dev/null: a device that is no serial port
  FILE      a regular file
  MISSING   no entry at all
  DANGLING  an entry that leads nowhere (a device unplugged)
"""
import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time

ROLES = ["TALK", "HANGUP", "NULL", "FILE", "MISSING", "DANGLING"]
failures = []


def pattern_bytes(count, seed):
    # tests/support/bytes.h's Pattern(): made-up bytes, every value among
    # them (the line's control characters too: XON, XOFF, CR, LF, Ctrl-C, NUL).
    data = bytearray(count)
    for i in range(count):
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        data[i] = (seed >> 16) & 0xFF
    return bytes(data)


def read_exactly(fd, count):
    data = bytearray()
    while len(data) < count:
        chunk = os.read(fd, count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return bytes(data)


def play_talk(master):
    try:
        while True:
            command = os.read(master, 1)
            if not command:
                return
            if command == b"S":
                os.write(master, b"spl")
                time.sleep(0.03)
                os.write(master, b"it!")
            elif command == b"E":
                received = read_exactly(master, 65536)
                os.write(master, pattern_bytes(65536, 2))
                expected = pattern_bytes(65536, 1)
                same = received == expected
                if not same:
                    first = next(i for i in range(65536) if received[i] != expected[i])
                    failures.append(f"TALK: the 64 KiB differ first at byte {first}")
                os.write(master, b"Y" if same else b"N")
    except OSError:
        return  # the test program is gone; the run's end closes the terminal


def play_hang_up(master, slave):
    try:
        while os.read(master, 1) != b"H":
            pass
    except OSError:
        return
    os.close(slave)
    os.close(master)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--first-port", type=int, required=True)
    parser.add_argument("--timeout", type=float, required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    devices = os.path.join(args.prefix, "dosdevices")
    if not os.path.isdir(devices):
        print(f"no wine prefix at {args.prefix}", file=sys.stderr)
        return 1
    numbers = {role: args.first_port + i for i, role in enumerate(ROLES)}
    entries = {role: os.path.join(devices, f"com{number}") for role, number in numbers.items()}
    for entry in entries.values():
        if os.path.lexists(entry):
            os.remove(entry)

    work = tempfile.mkdtemp(prefix="tolvarin-far-end.")
    talk_master, talk_slave = os.openpty()
    hang_master, hang_slave = os.openpty()
    regular = os.path.join(work, "a-file")
    with open(regular, "wb") as file:
        file.write(b"not a port\n")
    # The far end keeps each terminal's own side open too: the terminal and
    # the line settings the test program leaves on it outlive its opens.
    os.symlink(os.ttyname(talk_slave), entries["TALK"])
    os.symlink(os.ttyname(hang_slave), entries["HANGUP"])
    os.symlink("/dev/null", entries["NULL"])
    os.symlink(regular, entries["FILE"])
    os.symlink(os.path.join(work, "unplugged"), entries["DANGLING"])

    threading.Thread(target=play_talk, args=(talk_master,), daemon=True).start()
    threading.Thread(target=play_hang_up, args=(hang_master, hang_slave), daemon=True).start()

    environment = dict(os.environ)
    for role, number in numbers.items():
        environment[f"TOLVARIN_WIRE_PORT_{role}"] = str(number)
    # The output goes through a file: a wine program may start wine's own
    # background programs, which would keep a pipe open after it ended.
    output = tempfile.TemporaryFile()
    try:
        status = subprocess.run(args.command, env=environment, stdin=subprocess.DEVNULL, stdout=output,
                                stderr=subprocess.STDOUT, timeout=args.timeout).returncode
    except subprocess.TimeoutExpired:
        print(f"the test program did not end within {args.timeout} s", file=sys.stderr)
        status = 124
    finally:
        output.seek(0)
        sys.stdout.buffer.write(output.read())
        sys.stdout.flush()
        for entry in entries.values():
            if os.path.lexists(entry):
                os.remove(entry)
        os.remove(regular)
        os.rmdir(work)
    for failure in failures:
        print(f"far end: {failure}", file=sys.stderr)
    return status if status != 0 or not failures else 1


if __name__ == "__main__":
    sys.exit(main())
