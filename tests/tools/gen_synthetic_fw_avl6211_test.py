#!/usr/bin/env python3
"""tools/gen-synthetic-fw --chip avl6211: the patch stand-in walked as the loader walks it and
checked with zlib, and the card build's path, which embeds the vendor's file as it is."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

TOOL = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def run(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True, timeout=120)


def embedded(cpp):
    m = re.search(r"const uint8_t ucPatchData\[(\d+)\] = \{(.*?)\};", cpp, re.S)
    return bytes(int(x, 16) for x in re.findall(r"0x([0-9a-f]{2})", m.group(2))) if m else None


with tempfile.TemporaryDirectory() as tmp:
    a, b, v = (os.path.join(tmp, x) for x in ("a", "b", "vendor"))
    r = run(a, "--chip", "avl6211")
    check(r.returncode == 0, "stand-in: exit %d %s" % (r.returncode, r.stderr))
    with open(os.path.join(a, "avl6211", "AVL6211_PatchData.bin"), "rb") as f:
        data = f.read()
    check(len(data) == 4780, "stand-in: %d bytes" % len(data))
    (length,) = struct.unpack_from(">I", data, 0)
    check(length == 4776, "stand-in: L %d" % length)
    o, blocks = 4, []
    while o < length:
        n, addr = struct.unpack_from(">II", data, o)
        blocks.append((addr & 0xFFFFFF, data[o + 8:o + 8 + n]))
        check(n % 2 == 0, "block %d: odd length %d" % (len(blocks), n))
        o += 8 + n
    check(o == len(data), "blocks end at %d" % o)
    check(len(blocks) == 9, "%d blocks" % len(blocks))
    addr, man = blocks[-1]
    check(addr == 0x3F0000 and man[:4] == b"ZTFW" and man[4] == 0x62, "manifest block")
    (k,) = struct.unpack_from(">H", man, 6)
    check(k == 8, "manifest lists %d blocks" % k)
    for i in range(k):
        ma, ml, mc = struct.unpack_from(">III", man, 12 + 12 * i)
        ba, bd = blocks[i]
        check((ma, ml, mc) == (ba, len(bd), zlib.crc32(bd) & 0xFFFFFFFF), "manifest entry %d" % i)
    with open(os.path.join(a, "avl6211", "avl6211_fw.cpp")) as f:
        check(embedded(f.read()) == data, "stand-in: embedded bytes")
    with open(os.path.join(a, "avl6211", "avl6211_fw.h")) as f:
        check("AVL6211_FwStandIn = true" in f.read(), "stand-in: header flag")
    # Same bytes at every run.
    run(b, "--chip", "avl6211")
    with open(os.path.join(b, "avl6211", "AVL6211_PatchData.bin"), "rb") as f:
        check(f.read() == data, "stand-in differs between runs")

    # The vendor's file is embedded as it is.
    os.makedirs(v)
    vendor = bytes((i * 7 + 3) & 0xFF for i in range(4780))
    with open(os.path.join(v, "AVL6211_PatchData.bin"), "wb") as f:
        f.write(vendor)
    c = os.path.join(tmp, "c")
    r = run(c, "--vendor", v, "--chip", "avl6211")
    check(r.returncode == 0, "vendor: exit %d %s" % (r.returncode, r.stderr))
    with open(os.path.join(c, "avl6211", "avl6211_fw.cpp")) as f:
        check(embedded(f.read()) == vendor, "vendor: embedded bytes")
    with open(os.path.join(c, "avl6211", "avl6211_fw.h")) as f:
        check("AVL6211_FwStandIn = false" in f.read(), "vendor: header flag")
    # A vendor directory without the file fails the build step.
    r = run(os.path.join(tmp, "d"), "--vendor", os.path.join(tmp, "none"), "--chip", "avl6211")
    check(r.returncode == 1, "missing vendor file: exit %d" % r.returncode)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
