#!/usr/bin/env python3
"""A client of the network-management server (TCP port 30), driven line by line by a test so
that every step happens while the test's virtual clock stands still. Heads are packed with
struct ("<IIIIBBBB", little-endian) independently of the card's code.

Commands on standard input, one answer line each on standard output:
  connect NAME HOST PORT      -> ok | error TEXT
  head NAME TYPE LEN [FRAMES [FRAMENO]] -> ok   (a 20-byte head)
  raw NAME HEX                -> ok             (bytes as they are)
  zeros NAME N                -> ok             (N zero bytes)
  read NAME                   -> data HEX | closed | none   (what has arrived, not waiting)
  reply NAME                  -> reply TYPE LEN FRAMES FRAMENO RET EXT1 EXT2 EXT3 RESULT | none | closed
                                 (one 24-byte common reply from what has arrived)
  close NAME                  -> ok
  quit
"""
import fcntl
import select
import socket
import struct
import sys
import termios
import time

HEAD = struct.Struct("<IIIIBBBB")
socks = {}
pending = {}


def send(name, data):
    """Sends data and returns once the kernel has handed all of it to the server's socket
    (nothing left unacknowledged), so that the test's virtual clock, which the server runs on,
    never moves past a request still under way on loopback."""
    s = socks[name]
    s.sendall(data)
    deadline = time.monotonic() + 5
    while fcntl.ioctl(s, termios.TIOCOUTQ, b"\0\0\0\0") != b"\0\0\0\0" and time.monotonic() < deadline:
        time.sleep(0.001)


def available(name):
    s = socks[name]
    data = b""
    closed = False
    while select.select([s], [], [], 0)[0]:
        chunk = s.recv(65536)
        if not chunk:
            closed = True
            break
        data += chunk
    pending[name] = pending.get(name, b"") + data
    return closed


def main():
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        cmd, args = w[0], w[1:]
        try:
            if cmd == "quit":
                break
            if cmd == "connect":
                s = socket.create_connection((args[1], int(args[2])), timeout=5)
                socks[args[0]] = s
                out = "ok"
            elif cmd == "head":
                nums = [int(a, 0) for a in args[1:]] + [1, 0][len(args) - 3:]
                send(args[0], HEAD.pack(nums[0], nums[1], nums[2], nums[3], 0, 0, 0, 0))
                out = "ok"
            elif cmd == "raw":
                send(args[0], bytes.fromhex(args[1]))
                out = "ok"
            elif cmd == "zeros":
                send(args[0], bytes(int(args[1])))
                out = "ok"
            elif cmd == "read":
                closed = available(args[0])
                data, pending[args[0]] = pending.get(args[0], b""), b""
                out = "data " + data.hex() if data else ("closed" if closed else "none")
            elif cmd == "reply":
                closed = available(args[0])
                data = pending.get(args[0], b"")
                if len(data) >= 24:
                    fields = HEAD.unpack(data[:20]) + struct.unpack("<I", data[20:24])
                    pending[args[0]] = data[24:]
                    out = "reply " + " ".join("0x%x" % f for f in fields)
                else:
                    out = "closed" if closed else "none"
            elif cmd == "close":
                socks.pop(args[0]).close()
                out = "ok"
            else:
                out = "error unknown command"
        except Exception as e:  # the test reads the failure
            out = "error " + str(e).replace("\n", " ")
        print(out, flush=True)


if __name__ == "__main__":
    main()
