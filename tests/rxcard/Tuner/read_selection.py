#!/usr/bin/env python3
# Prints the tuner selection file's value as a little-endian U32, or "size N" when the file
# does not hold exactly four bytes.
import struct
import sys

data = open(sys.argv[1], "rb").read()
if len(data) != 4:
    print("size %d" % len(data))
else:
    print(struct.unpack("<I", data)[0])
