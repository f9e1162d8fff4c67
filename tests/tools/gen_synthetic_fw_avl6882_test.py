#!/usr/bin/env python3
"""tools/gen-synthetic-fw --chip avl6882: the DVB-T/T2 patch stand-in walked by Python's struct,
its manifest checked with zlib against its own data, and the card build's vendor-file path."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

TOOL = sys.argv[1]
NAME, SIZE = "AVL6882_Patch_DVBTxFw", 70044
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def run(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True, timeout=120)


def embedded(cpp):
    m = re.search(r"const uint8_t %s\[(\d+)\] = \{(.*?)\};" % NAME, cpp, re.S)
    return bytes(int(x, 16) for x in re.findall(r"0x([0-9a-f]{2})", m.group(2))) if m else None


with tempfile.TemporaryDirectory() as tmp:
    a, b = (os.path.join(tmp, x) for x in "ab")
    r = run(a, "--chip", "avl6882")
    check(r.returncode == 0, "stand-in: exit %d %s" % (r.returncode, r.stderr))
    check(not os.path.exists(os.path.join(a, "avl6381")), "avl6882 run wrote the AVL6381 images")
    with open(os.path.join(a, "avl6882", NAME + ".bin"), "rb") as f:
        img = f.read()
    with open(os.path.join(a, "avl6882", "avl6882_fw.cpp")) as f:
        check(embedded(f.read()) == img, "source differs from the image")
    with open(os.path.join(a, "avl6882", "avl6882_fw.h")) as f:
        check("AVL6882_FwStandIn = true" in f.read(), "header flag")
    check(len(img) == SIZE, "%d bytes" % len(img))
    w = lambda i: struct.unpack_from(">I", img, 4 * i)[0]
    check(img[0] >> 4 == 1 and w(0) & 0xFF == 1, "format and script version")
    data, reserved = w(4), w(5)
    s, n = 7 + reserved, w(6 + reserved)
    check(s + n == data, "script does not meet the data section")
    # Walk the script: every command's N stays inside it, every command number 0-11 is there,
    # every LD_TO_DEVICE block lies inside the image.
    seen, i, loads = set(), s, {}
    while i < s + n:
        length, c = w(i), w(i + 1)
        check(length > 0 and i + length <= s + n, "command at word %d overruns" % i)
        if length == 0:
            break
        cmd = w(i + 2 + 2 * c)
        seen.add(cmd)
        if cmd == 2:
            o = i + 3 + 2 * c
            l_, dst, off = w(o), w(o + 1), w(o + 2)
            check(4 * (data + off + l_) <= SIZE, "block at word %d runs past the image" % i)
            loads[dst] = img[4 * (data + off):4 * (data + off + l_)]
        i += length
    check(set(range(12)) <= seen, "commands missing: %s" % sorted(set(range(12)) - seen))
    # The manifest names the inflated stream and the raw block by their CRC-32.
    man = loads.get(0x3F0000, b"")
    check(man[:4] == b"ZTFW" and man[4] == 0x68 and man[5] == 2, "manifest header")
    k = struct.unpack_from(">H", man, 6)[0]
    entries = {struct.unpack_from(">I", man, 12 + 12 * e)[0]: struct.unpack_from(">II", man, 16 + 12 * e)
               for e in range(k)}
    prog = zlib.decompressobj().decompress(loads.get(0x340000, b""))
    raw = loads.get(0x320000, b"")
    check(entries.get(0x300000) == (len(prog), zlib.crc32(prog)), "manifest: program memory")
    check(entries.get(0x320000) == (len(raw), zlib.crc32(raw)), "manifest: raw block")

    # The vendor file is embedded as it is; another size is reported.
    vendor = os.path.join(tmp, "vendor")
    os.makedirs(vendor)
    with open(os.path.join(vendor, NAME + ".bin"), "wb") as f:
        f.write(b"\x10\x00\x00\x01" * 10)
    r = run(b, "--vendor", vendor, "--chip", "avl6882")
    check(r.returncode == 0, "vendor: exit %d" % r.returncode)
    check("%s.bin has 40 bytes" % NAME in r.stderr, "vendor: size warning missing: " + r.stderr)
    with open(os.path.join(b, "avl6882", "avl6882_fw.cpp")) as f:
        check(embedded(f.read()) == b"\x10\x00\x00\x01" * 10, "vendor: not embedded as it is")
    with open(os.path.join(b, "avl6882", "avl6882_fw.h")) as f:
        check("AVL6882_FwStandIn = false" in f.read(), "vendor: header flag")
    # A missing vendor file fails the build step; an unknown chip is a usage error.
    r = run(os.path.join(tmp, "c"), "--chip", "avl6882", "--vendor", os.path.join(tmp, "none"))
    check(r.returncode == 1, "missing vendor file: exit %d" % r.returncode)
    check(run(a, "--chip", "avl9999").returncode == 2, "unknown chip accepted")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
