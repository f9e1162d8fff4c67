#!/usr/bin/env python3
"""zt-webuser against a fresh card root: add, passwd, del, list; passwords from standard input.
The stored fields are checked by passlib's own SHA-512 crypt code, not by libcrypt."""
import os
import stat
import subprocess
import sys
import tempfile

from passlib.hash import sha512_crypt

sha512_crypt.set_backend("builtin")
TOOL = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def run(root, *args, stdin=""):
    p = subprocess.run([TOOL, "--root", root, *args], input=stdin, capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def fields(root):
    out = {}
    with open(os.path.join(root, "zentor_data", "auth.user")) as f:
        for line in f:
            name, _, field = line.rstrip("\n").partition(":")
            out[name] = field.strip()
    return out


with tempfile.TemporaryDirectory() as root:
    seen = ""
    rc, out, err = run(root, "list")
    check((rc, out) == (0, ""), "list without a file is empty")
    rc, out, err = run(root, "add", "alice", stdin="first pw\n")
    seen += out + err
    check(rc == 0, "add alice: %s" % err)
    rc, out, err = run(root, "add", "bob", stdin="bobs pw\n")
    check(rc == 0, "add bob")
    rc, out, err = run(root, "add", "alice", stdin="other\n")
    seen += out + err
    check(rc != 0, "adding an existing user fails")
    rc, out, err = run(root, "list")
    check((rc, out) == (0, "alice\nbob\n"), "list: %r" % out)
    path = os.path.join(root, "zentor_data", "auth.user")
    check(stat.S_IMODE(os.stat(path).st_mode) == 0o600, "auth.user is 0600")
    f = fields(root)
    check(f["alice"].startswith("$6$"), "SHA-512 crypt field")
    check(sha512_crypt.verify("first pw", f["alice"]), "passlib verifies alice")
    check(not sha512_crypt.verify("other", f["alice"]), "the refused add changed nothing")

    rc, out, err = run(root, "passwd", "alice", stdin="second pw\n")
    seen += out + err
    check(rc == 0, "passwd alice")
    f = fields(root)
    check(sha512_crypt.verify("second pw", f["alice"]), "new password verifies")
    check(not sha512_crypt.verify("first pw", f["alice"]), "old password no longer verifies")
    check(sha512_crypt.verify("bobs pw", f["bob"]), "bob untouched")

    rc, out, err = run(root, "passwd", "nobody", stdin="x\n")
    check(rc != 0, "passwd of an unknown user fails")
    rc, out, err = run(root, "passwd", "alice")
    check(rc == 2, "no password on standard input")
    rc, out, err = run(root, "del", "alice")
    check(rc == 0, "del alice")
    rc, out, err = run(root, "del", "alice")
    check(rc != 0, "del of an unknown user fails")
    rc, out, err = run(root, "list")
    check(out == "bob\n", "list after del: %r" % out)
    rc, out, err = run(root, "frobnicate", "x")
    check(rc == 2, "unknown command")
    rc, out, err = run("/", "list")
    check(rc == 2, "/ is no card root")
    for secret in ("first pw", "second pw", "other", "$6$"):
        check(secret not in seen, "tool output holds %r" % secret)

for f in failures:
    print("FAIL", f)
print("ok" if not failures else "%d failures" % len(failures))
sys.exit(1 if failures else 0)
