#!/usr/bin/env python3
# Payload archives for the upgrade tests (tarfile), and one whole image made without the
# card's code: header by struct, CRC by crcmod, Ed25519 signature by openssl pkeyutl.
#   make_images.py payloads OUTDIR
#   make_images.py image OUTDIR BOARD_TYPE     writes oracle.img and oracle.pub (hex)
import io
import os
import struct
import subprocess
import sys
import tarfile

import crcmod

crc_mpeg2 = crcmod.mkCrcFun(0x104C11DB7, initCrc=0xFFFFFFFF, rev=False, xorOut=0)


def add(t, name, data=b"", kind=tarfile.REGTYPE, link="", mode=0o644):
    ti = tarfile.TarInfo(name)
    ti.type = kind
    ti.linkname = link
    ti.mode = mode
    if kind == tarfile.REGTYPE:
        ti.size = len(data)
        t.addfile(ti, io.BytesIO(data))
    else:
        t.addfile(ti)


def payload(path, members):
    with tarfile.open(path, "w") as t:
        for m in members:
            add(t, *m)


GOOD = [("zz.zz", b"complete"), ("run.sh", b"#!/bin/sh\nexit 0\n", tarfile.REGTYPE, "", 0o644)]


def payloads(outdir):
    sets = {
        "good": GOOD,
        "good_ubifs": GOOD + [("ubifs.flag", b"")],
        "no_zz": [("run.sh", b"#!/bin/sh\n")],
        "abs": GOOD + [("/etc/evil", b"x")],
        "dotdot": GOOD + [("../evil", b"x")],
        "link_out": GOOD + [("evil", b"", tarfile.SYMTYPE, "../../zentor_data")],
        "hardlink_out": GOOD + [("evil", b"", tarfile.LNKTYPE, "/etc/passwd")],
        "device": GOOD + [("evil", b"", tarfile.CHRTYPE)],
    }
    for name, members in sets.items():
        payload(os.path.join(outdir, name + ".tar"), members)


def image(outdir, board):
    pay = os.path.join(outdir, "oracle_payload.tar")
    payload(pay, GOOD)
    data = open(pay, "rb").read()
    head = bytearray(256)
    struct.pack_into("<IIIIIIIII", head, 0, 0x99999999, 1, 256, board, 0, 0, len(data), 0, crc_mpeg2(data))
    head[60:60 + 11] = b"V4.5.6.orcl"
    struct.pack_into("<I", head, 88, 26)
    key = os.path.join(outdir, "oracle.pem")
    subprocess.run(["/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", key], check=True)
    der = subprocess.run(["/usr/bin/openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"], check=True,
                         capture_output=True).stdout
    msg = os.path.join(outdir, "oracle.msg")
    sig = os.path.join(outdir, "oracle.sig")
    open(msg, "wb").write(bytes(head[:148]) + data)
    subprocess.run(["/usr/bin/openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", msg, "-out", sig], check=True)
    head[148:212] = open(sig, "rb").read()
    open(os.path.join(outdir, "oracle.img"), "wb").write(bytes(head) + data)
    open(os.path.join(outdir, "oracle.pub"), "w").write(der[-32:].hex() + "\n")


if __name__ == "__main__":
    if sys.argv[1] == "payloads":
        payloads(sys.argv[2])
    else:
        image(sys.argv[2], int(sys.argv[3], 0))
