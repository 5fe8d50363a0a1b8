#!/usr/bin/env python3
"""Another local program crowding a Unix socket: connects as fast as it can, keeps a few hundred
connections open at a time (the oldest closed first), and on them says nothing, garbage, or half
a line that never ends. It prints "made N" after every `--every` connections, and stops when its
standard input closes or after `--seconds`.

    socket_flood.py PATH [--keep 800] [--every 2000] [--seconds 60]

At the end it prints "connections N refused M": how many it made and how often the socket's
queue was full.
"""

import argparse
import collections
import select
import socket
import sys
import time

SAYS = [b"", b"", b"", b"garbage", b'{"args":[],"cwd"', b"\n", b"{}", b"\x00" * 3000]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("path")
    ap.add_argument("--keep", type=int, default=800)
    ap.add_argument("--every", type=int, default=2000)
    ap.add_argument("--seconds", type=float, default=60)
    args = ap.parse_args()

    held = collections.deque()
    made = refused = 0
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        if made % 256 == 0 and select.select([sys.stdin], [], [], 0)[0] and not sys.stdin.buffer.read1(1):
            break  # the test is done
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect(args.path)
        except (BlockingIOError, ConnectionRefusedError, FileNotFoundError):
            refused += 1
            s.close()
            continue
        say = SAYS[made % len(SAYS)]
        if say:
            try:
                s.send(say)
            except OSError:
                pass
        held.append(s)
        made += 1
        if len(held) > args.keep:
            held.popleft().close()
        if made % args.every == 0:
            print(f"made {made}", flush=True)
    for s in held:
        s.close()
    print(f"connections {made} refused {refused}", flush=True)


if __name__ == "__main__":
    main()
