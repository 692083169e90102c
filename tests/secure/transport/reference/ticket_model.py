#!/usr/bin/env python3
"""Reads session tickets with the cryptography package, from the ticket layout alone: 16-byte key
name, 16-byte IV, 128 bytes of AES-128-CBC, HMAC-SHA-256 over the first 160 bytes. Each input
line is `case key ticket` in hexadecimal; each output line the case name, then: the MAC verdict
(01 or 00), key name, creation time and age_add (as 4 bytes big-endian), nonce, version, suite,
compression, session ID and master secret."""
import sys

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    case, key, ticket = f[0], bytes.fromhex(f[1]), bytes.fromhex(f[2])
    m = hmac.HMAC(key, hashes.SHA256())
    m.update(ticket[:160])
    ok = m.finalize() == ticket[160:192]
    d = Cipher(algorithms.AES(key), modes.CBC(ticket[16:32])).decryptor()
    body = d.update(ticket[32:160]) + d.finalize()
    sid_len, ms_len = body[20], body[53]
    fields = [
        bytes([1 if ok else 0]), ticket[:16],
        int.from_bytes(body[0:4], "little").to_bytes(4, "big"),
        int.from_bytes(body[4:8], "little").to_bytes(4, "big"),
        body[8:16], body[16:17], body[17:19], body[19:20],
        body[21:21 + sid_len], body[54:54 + ms_len],
    ]
    print(case, *[x.hex() or "-" for x in fields])
