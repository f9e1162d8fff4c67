#!/usr/bin/python3
"""Independent reader of ts.config: CRC-32/MPEG-2 over the whole file (crcmod) and the header
and record arrays read with struct. Prints one JSON object."""
import json
import struct
import sys

import crcmod.predefined

# (name, header field offset, record size, valid-flag offset) in file order.
ARRAYS = [
    ("in_ts", 4, 708, 4),
    ("in_prog", 12, 1044, 4),
    ("in_pid", 20, 492, 4),
    ("in_table", 28, 1184, 8),
    ("in_desc", 36, 1168, 8),
    ("out_ts", 8, 448, 14),
    ("out_prog", 16, 920, 8),
    ("out_pid", 24, 372, 8),
    ("out_table", 32, 1184, 8),
    ("out_desc", 40, 1168, 8),
]

data = open(sys.argv[1], "rb").read()
crc = crcmod.predefined.mkCrcFun("crc-32-mpeg")(data)
version = struct.unpack_from("<I", data, 0)[0]
out = {"size": len(data), "crc": crc, "version": version, "counts": [], "valid": {}}
off = 256
for name, hoff, size, voff in ARRAYS:
    count = struct.unpack_from("<I", data, hoff)[0]
    out["counts"].append(count)
    valid = []
    for i in range(count):
        rec = off + i * size
        if data[rec + voff] == 1:
            valid.append(i)
    out["valid"][name] = valid
    if name == "in_ts":
        out["ts_channels"] = [struct.unpack_from("<H", data, off + i * size + 6)[0] for i in valid]
    if name == "in_prog":
        out["service_ids"] = [struct.unpack_from("<H", data, off + i * size + 18)[0] for i in valid]
    if name == "out_ts":
        out["cams"] = [struct.unpack_from("<H", data, off + i * size + 16)[0] for i in valid]
    off += count * size
out["end"] = off + 4
print(json.dumps(out, sort_keys=True))
