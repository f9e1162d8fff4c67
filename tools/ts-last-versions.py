#!/usr/bin/env python3
"""Keeps one version of every PSI/SI section of a transport stream that carries only tables:
the last complete section seen for each (PID, table id, table id extension, section number).
Writes them again in the order their keys were first seen, each starting in a new packet, with continuous
counters per PID. Used by tools/gen-ts-fixtures. Usage: ts-last-versions.py IN.ts OUT.ts [PID,...]   (PIDs whose sections are left out)"""
import sys


def sections(packets):
    acc = {}  # pid -> bytearray of the section being gathered
    for p in packets:
        pid = ((p[1] & 0x1F) << 8) | p[2]
        afc = (p[3] >> 4) & 3
        if afc not in (1, 3):
            continue
        pos = 4 + (1 + p[4] if afc == 3 else 0)
        if pos >= 188:
            continue
        payload = p[pos:]
        if p[1] & 0x40:
            ptr = payload[0]
            chunks = [payload[1:1 + ptr], payload[1 + ptr:]]
        else:
            chunks = [payload, b""]
        tail, rest = chunks
        if pid in acc:
            acc[pid] += tail
            s = acc[pid]
            if len(s) >= 3 and len(s) >= (((s[1] & 0x0F) << 8) | s[2]) + 3:
                yield pid, bytes(s[:(((s[1] & 0x0F) << 8) | s[2]) + 3])
                del acc[pid]
        if not (p[1] & 0x40):
            continue
        acc.pop(pid, None)
        while len(rest) >= 3 and rest[0] != 0xFF:
            size = (((rest[1] & 0x0F) << 8) | rest[2]) + 3
            if len(rest) >= size:
                yield pid, bytes(rest[:size])
                rest = rest[size:]
            else:
                acc[pid] = bytearray(rest)
                break


def packetize(pid, section, cc):
    out = []
    data = b"\x00" + section
    first = True
    while data:
        chunk, data = data[:184], data[184:]
        head = bytes([0x47, (0x40 if first else 0) | (pid >> 8), pid & 0xFF, 0x10 | (cc[pid] & 0x0F)])
        cc[pid] += 1
        out.append(head + chunk + b"\xff" * (184 - len(chunk)))
        first = False
    return out


def main():
    data = open(sys.argv[1], "rb").read()
    packets = [data[i:i + 188] for i in range(0, len(data) - 187, 188) if data[i] == 0x47]
    left_out = {int(x, 0) for x in sys.argv[3].split(",")} if len(sys.argv) > 3 else set()
    order, last = [], {}
    for pid, s in sections(packets):
        if pid in left_out:
            continue
        long_form = len(s) >= 8 and (s[1] & 0x80)
        key = (pid, s[0], (s[3] << 8 | s[4]) if long_form else None, s[6] if long_form else None)
        if key not in last:
            order.append(key)
        last[key] = (pid, s)
    kept = [last[k] for k in order]
    cc = {pid: 0 for pid, _ in kept}
    with open(sys.argv[2], "wb") as f:
        for pid, s in kept:
            f.write(b"".join(packetize(pid, s, cc)))


main()
