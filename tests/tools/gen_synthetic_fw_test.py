#!/usr/bin/env python3
"""tools/gen-synthetic-fw: the stand-ins walked by Python's struct and checked with zlib, and the
card build's path, which embeds the vendor's files as they are."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

TOOL = sys.argv[1]
NAMES = {"AVL6381_FwData_DTMB": 99952, "AVL6381_FwData_DVBC": 26692, "AVL6381_freezeData_DTMB": 46457}
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def run(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True, timeout=120)


def walk(data):
    o, blocks = 4, []
    while True:
        n, a = struct.unpack_from(">II", data, o)
        if n == 0:
            return blocks, o + 8
        blocks.append((a & 0xFFFFFF, data[o + 8:o + 8 + n]))
        o += 8 + n


def embedded(cpp, name):
    m = re.search(r"const uint8_t %s\[(\d+)\] = \{(.*?)\};" % name, cpp, re.S)
    return bytes(int(x, 16) for x in re.findall(r"0x([0-9a-f]{2})", m.group(2))) if m else None


with tempfile.TemporaryDirectory() as tmp:
    a, b, c = (os.path.join(tmp, x) for x in "abc")
    r = run(a)
    check(r.returncode == 0, "stand-ins: exit %d %s" % (r.returncode, r.stderr))
    with open(os.path.join(a, "avl6381", "avl6381_fw.cpp")) as f:
        cpp = f.read()
    with open(os.path.join(a, "avl6381", "avl6381_fw.h")) as f:
        check("AVL6381_FwStandIn = true" in f.read(), "stand-ins: header flag")
    for name, size in NAMES.items():
        with open(os.path.join(a, "avl6381", name + ".bin"), "rb") as f:
            img = f.read()
        check(len(img) == size, "%s: %d bytes" % (name, len(img)))
        check(embedded(cpp, name) == img, "%s: source differs from the image" % name)
        blocks, end = walk(img)
        check(end == size, "%s: walk ends at %d" % (name, end))
        check(all(len(d) <= 65532 for _, d in blocks), "%s: block over the limit" % name)
        addr, man = blocks[-1]
        check(addr == 0x3F0000 and man[:4] == b"ZTFW", "%s: manifest" % name)
        k = struct.unpack_from(">H", man, 6)[0]
        entries = [struct.unpack_from(">III", man, 12 + 12 * i) for i in range(k)]
        check(entries == [(a_, len(d), zlib.crc32(d)) for a_, d in blocks[:-1]], "%s: manifest entries" % name)

    # A second run changes nothing on disk.
    stamps = {n: os.stat(os.path.join(a, "avl6381", n)).st_mtime_ns for n in os.listdir(os.path.join(a, "avl6381"))}
    run(a)
    check(stamps == {n: os.stat(os.path.join(a, "avl6381", n)).st_mtime_ns for n in stamps}, "rewritten when unchanged")

    # Vendor files are embedded as they are; a size other than the documented one is reported.
    vendor = os.path.join(tmp, "vendor")
    os.makedirs(vendor)
    for name in NAMES:
        with open(os.path.join(vendor, name + ".bin"), "wb") as f:
            f.write(bytes([len(name)]) * (1000 if name.endswith("DVBC") else NAMES[name]))
    r = run(b, "--vendor", vendor)
    check(r.returncode == 0, "vendor: exit %d" % r.returncode)
    check("AVL6381_FwData_DVBC.bin has 1000 bytes" in r.stderr, "vendor: size warning missing: " + r.stderr)
    with open(os.path.join(b, "avl6381", "avl6381_fw.cpp")) as f:
        cpp = f.read()
    with open(os.path.join(b, "avl6381", "avl6381_fw.h")) as f:
        h = f.read()
    check("AVL6381_FwStandIn = false" in h and "AVL6381_FwData_DVBC[1000]" in h, "vendor: header")
    for name in NAMES:
        with open(os.path.join(vendor, name + ".bin"), "rb") as f:
            check(embedded(cpp, name) == f.read(), "vendor: %s not embedded as is" % name)

    os.remove(os.path.join(vendor, "AVL6381_FwData_DTMB.bin"))
    check(run(c, "--vendor", vendor).returncode != 0, "vendor: a missing file passes")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
