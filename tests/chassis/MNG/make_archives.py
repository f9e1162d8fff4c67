#!/usr/bin/env python3
"""Writes the iperf3 package stand-ins of the archive tests with python3's tarfile: one good
package and hostile ones, each beginning with a harmless member so that a partial unpack
would show."""
import io
import os
import sys
import tarfile


def add_file(t, name, data=b"", mode=0o644):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = mode
    t.addfile(info, io.BytesIO(data))


def add_special(t, name, kind, target="", mode=0o777):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = target
    info.mode = mode
    if kind == tarfile.CHRTYPE:
        info.devmajor, info.devminor = 1, 3
    t.addfile(info)


def write(path, members):
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as t:
        add_file(t, "usr/share/doc/iperf3/README", b"iperf3 stand-in\n")
        for m in members:
            m(t)


def main(out):
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "good.tar"), [
        lambda t: add_file(t, "usr/bin/iperf3", b"#!/bin/false\n", 0o755),
        lambda t: add_file(t, "usr/lib/libiperf.so.0.0.0", b"\x7fELF stand-in"),
        lambda t: add_special(t, "usr/lib/libiperf.so.0", tarfile.SYMTYPE, "libiperf.so.0.0.0"),
        lambda t: add_special(t, "usr/bin/iperf3-link", tarfile.LNKTYPE, "usr/bin/iperf3"),
    ])
    write(os.path.join(out, "alt.tar"), [
        lambda t: add_file(t, "bin/iperf3", b"#!/bin/false\n", 0o755),
    ])
    hostile = {
        "dotdot.tar": lambda t: add_file(t, "usr/../../escaped", b"x"),
        "absolute.tar": lambda t: add_file(t, "/escaped", b"x"),
        "symlink-out.tar": lambda t: add_special(t, "usr/bin/out", tarfile.SYMTYPE, "../../../etc"),
        "symlink-abs.tar": lambda t: add_special(t, "usr/bin/out", tarfile.SYMTYPE, "/etc"),
        "hardlink-out.tar": lambda t: add_special(t, "usr/bin/pw", tarfile.LNKTYPE, "../etc/passwd"),
        "device.tar": lambda t: add_special(t, "dev/null2", tarfile.CHRTYPE, "", 0o666),
        "fifo.tar": lambda t: add_special(t, "tmp/fifo", tarfile.FIFOTYPE, "", 0o666),
    }
    for name, member in hostile.items():
        write(os.path.join(out, name), [member])
    print("\n".join(["good.tar", "alt.tar"] + sorted(hostile)))


if __name__ == "__main__":
    main(sys.argv[1])
