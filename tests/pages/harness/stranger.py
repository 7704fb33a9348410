#!/usr/bin/python3
"""Somebody else's terminal: takes the pseudo-terminal /dev/pts/N that a
killed publisher's link still names, puts it in a mode of its own, and
watches it. On standard input closing it prints, as JSON, the bytes that
reached it, whether its mode was changed and whether it was made
exclusive, then exits.

Usage: stranger.py /dev/pts/N
"""

import fcntl
import json
import os
import select
import sys
import termios

TIOCGEXCL = 0x80045440


def main():
    wanted = sys.argv[1]
    spare = []
    master = slave = None
    # New terminals get the lowest free number: open until ours comes up.
    for _ in range(64):
        m, s = os.openpty()
        if os.ttyname(s) == wanted:
            master, slave = m, s
            break
        spare.append((m, s))
    for m, s in spare:
        os.close(m)
        os.close(s)
    if master is None:
        print("not found", flush=True)
        return 1
    mode = termios.tcgetattr(slave)
    mode[3] |= termios.ICANON | termios.ECHO  # a shell's terminal, not raw
    termios.tcsetattr(slave, termios.TCSANOW, mode)
    mode = termios.tcgetattr(slave)
    os.set_blocking(master, False)
    print("ready", flush=True)

    received = b""
    while True:
        ready, _, _ = select.select([sys.stdin, master], [], [], 0.1)
        if master in ready:
            try:
                received += os.read(master, 4096)
            except BlockingIOError:
                pass
        if sys.stdin in ready and not sys.stdin.buffer.read1(1):
            break
    flag = bytearray(4)
    fcntl.ioctl(slave, TIOCGEXCL, flag)
    print(json.dumps({
        "received": received.decode("latin-1"),
        "modeChanged": termios.tcgetattr(slave) != mode,
        "exclusive": int.from_bytes(flag, sys.byteorder) != 0,
    }), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
