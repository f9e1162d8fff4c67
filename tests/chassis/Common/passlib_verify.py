#!/usr/bin/env python3
"""Checks a stored password field with passlib's own pure-Python SHA-512 crypt (not libcrypt):
prints whether PASSWORD matches FIELD and whether a wrong one does."""
import sys

from passlib.hash import sha512_crypt as h

h.set_backend("builtin")
print(h.verify(sys.argv[1], sys.argv[2]), h.verify("wrong", sys.argv[2]))
