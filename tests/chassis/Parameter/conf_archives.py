#!/usr/bin/env python3
# Builds configuration archives for the import tests, independently of the card's code
# (struct, crcmod, tarfile), and checks an exported archive.
#   conf_archives.py make OUTDIR          writes one archive per case into OUTDIR
#   conf_archives.py check ARCHIVE SOURCE checks an export against the source file
import io
import os
import struct
import sys
import tarfile

import crcmod

crc32 = crcmod.mkCrcFun(0x104C11DB7, initCrc=0x04C11DB7, rev=False, xorOut=0)
DATA = b'{"OutputEIT":[{"imported":true}]}' + b" " * 967  # 1000 bytes


def conf(data=DATA, board=0x41, length=None, crc=None):
    length = len(data) if length is None else length
    crc = crc32(data) if crc is None else crc
    head = b"ARAP" + bytes([board]) + b"\0" * 3 + struct.pack("<II", length, length) + b"\0" * 104
    return head + struct.pack("<I", crc) + b"DNET" + data


def add_file(t, name, data):
    ti = tarfile.TarInfo(name)
    ti.size = len(data)
    t.addfile(ti, io.BytesIO(data))


def add_link(t, name, target, kind=tarfile.SYMTYPE):
    ti = tarfile.TarInfo(name)
    ti.type = kind
    ti.linkname = target
    t.addfile(ti)


def make(outdir):
    cases = {
        "good": lambda t: add_file(t, "param_new.conf", conf()),
        "dotslash": lambda t: add_file(t, "./param_new.conf", conf()),
        "board42": lambda t: add_file(t, "param_new.conf", conf(board=0x42)),
        "short1127": lambda t: add_file(t, "param_new.conf", conf()[:1127]),
        "tiny": lambda t: add_file(t, "param_new.conf", conf()[:100]),
        "crc": lambda t: add_file(t, "param_new.conf", conf()[:500] + b"X" + conf()[501:]),
        "none": lambda t: add_file(t, "other.conf", b"other"),
        "nested": lambda t: add_file(t, "sub/param_new.conf", conf()),
        "symlink": lambda t: add_link(t, "param_new.conf", "/zentor_data/oid.json"),
        "hardlink": lambda t: (add_file(t, "x", conf()), add_link(t, "param_new.conf", "x", tarfile.LNKTYPE)),
        "dir": lambda t: t.addfile(dir_info("param_new.conf")),
        "huge": lambda t: add_file(t, "param_new.conf", b"\0" * (16 * 1024 * 1024 + 1)),
        "hostile": lambda t: (add_file(t, "../escaped", b"x"), add_file(t, "/abs_escaped", b"x"),
                              add_link(t, "evil_link", "/"), add_file(t, "param_new.conf", conf())),
    }
    for name, fill in cases.items():
        with tarfile.open(os.path.join(outdir, name + ".tar"), "w:gz") as t:
            fill(t)
    with open(os.path.join(outdir, "garbage.tar"), "wb") as f:
        f.write(b"not an archive at all" * 10)
    with open(os.path.join(outdir, "expected.json"), "wb") as f:
        f.write(DATA)


def dir_info(name):
    ti = tarfile.TarInfo(name)
    ti.type = tarfile.DIRTYPE
    return ti


def check(archive, source):
    src = open(source, "rb").read()
    with tarfile.open(archive, "r:gz") as t:
        names = t.getnames()
        assert names == ["param_new.conf"], names
        data = t.extractfile("param_new.conf").read()
    assert len(data) == 128 + len(src), len(data)
    assert data[0:4] == b"ARAP" and data[124:128] == b"DNET"
    assert data[4] == 0x41, data[4]
    l8, l12 = struct.unpack_from("<II", data, 8)
    assert l8 == len(src) and l12 == len(src), (l8, l12)
    assert struct.unpack_from("<I", data, 120)[0] == crc32(src)
    assert data[128:] == src
    print("OK", len(data))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        check(sys.argv[2], sys.argv[3])
