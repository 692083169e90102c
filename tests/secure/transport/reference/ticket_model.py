#!/usr/bin/env python3
"""Reads session tickets with the cryptography package, from the ticket layout alone: 16-byte key
name, 16-byte IV, AES-128-CBC up to the last 32 bytes, which hold the HMAC-SHA-256 of all before
them; the AES key is the first 16 bytes of HMAC-SHA-256(ticket key, "ticket encryption key"), the
HMAC key HMAC-SHA-256(ticket key, "ticket mac key"). The body holds 128 bytes of fields; a longer one goes on with the peer's certificates (a
24-bit length, then each with a 24-bit length) and padding. Each input line is `case key ticket`
in hexadecimal; each output line the case name, then: the MAC verdict (01 or 00), key name,
creation time and age_add (as 4 bytes big-endian), nonce, version, suite, compression, session
ID, master secret, flags, set-up tag, then each certificate."""
import sys

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    case, key, ticket = f[0], bytes.fromhex(f[1]), bytes.fromhex(f[2])
    keys = {}
    for label in (b"ticket encryption key", b"ticket mac key"):
        k = hmac.HMAC(key, hashes.SHA256())
        k.update(label)
        keys[label] = k.finalize()
    m = hmac.HMAC(keys[b"ticket mac key"], hashes.SHA256())
    m.update(ticket[:-32])
    ok = m.finalize() == ticket[-32:]
    d = Cipher(algorithms.AES(keys[b"ticket encryption key"][:16]), modes.CBC(ticket[16:32])).decryptor()
    body = d.update(ticket[32:-32]) + d.finalize()
    sid_len, ms_len = body[20], body[53]
    fields = [
        bytes([1 if ok else 0]), ticket[:16],
        int.from_bytes(body[0:4], "little").to_bytes(4, "big"),
        int.from_bytes(body[4:8], "little").to_bytes(4, "big"),
        body[8:16], body[16:17], body[17:19], body[19:20],
        body[21:21 + sid_len], body[54:54 + ms_len],
        body[102:103], body[103:119],
    ]
    tail = body[128:]
    if tail:
        total, at = int.from_bytes(tail[0:3], "big"), 3
        while at < 3 + total:
            size = int.from_bytes(tail[at:at + 3], "big")
            fields.append(tail[at + 3:at + 3 + size])
            at += 3 + size
    print(case, *[x.hex() or "-" for x in fields])
