#!/usr/bin/env python3
"""Writes the Curve25519 suite's seeded reference files into the folder given as argument
("key = value" records):

- curve25519_keys.txt: X25519 and Ed25519 key pairs, X25519 shared secrets and Ed25519
  signatures made by `cryptography` on seeded keys and messages;
- curve25519_field.txt: field cases by Python integers (reduction of 32-byte values, products,
  inverses, x^((p-5)/8));
- curve25519_scalar.txt: scalar reduction of 64-byte values and a*b + c, modulo L;
- curve25519_tables.txt: the affine multiples (j + 1) * 256^i * B and (2j + 1) * B (x, y and
  2dxy) computed with Python integers in affine Edwards coordinates, and d, 2d and sqrt(-1).
"""
import os
import random
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey

P = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
D = -121665 * pow(121666, P - 2, P) % P


def le(value, size=32):
    return value.to_bytes(size, "little")


def records(path, rows):
    with open(path, "w", encoding="ascii") as out:
        for row in rows:
            for key, value in row.items():
                out.write(f"{key} = {value.hex() if isinstance(value, bytes) else value}\n")
            out.write("\n")


def raw_public(key):
    return key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def write_keys(path, rng, count=64):
    rows = []
    for i in range(count):
        a, b = rng.randbytes(32), rng.randbytes(32)
        ka, kb = X25519PrivateKey.from_private_bytes(a), X25519PrivateKey.from_private_bytes(b)
        seed = rng.randbytes(32)
        message = rng.randbytes(rng.choice([0, 1, 31, 64, 200, rng.randint(0, 1000)]))
        ed = Ed25519PrivateKey.from_private_bytes(seed)
        rows.append({"x_private": a, "x_public": raw_public(ka), "x_peer": raw_public(kb),
                     "x_shared": ka.exchange(X25519PublicKey.from_public_bytes(raw_public(kb))),
                     "ed_seed": seed, "ed_public": raw_public(ed), "message": message or "",
                     "signature": ed.sign(message)})
    records(path, rows)


def write_field(path, rng, count=200):
    specials = [0, 1, P - 1, P, P + 1, P + 18, 2**255 - 1, 2**254, 2**255 - 20, 19, 2**32]
    values = specials + [rng.getrandbits(256) for _ in range(count)]
    rows = []
    for i, raw in enumerate(values):
        other = values[(i * 7 + 3) % len(values)]
        x = (raw & (2**255 - 1)) % P
        y = (other & (2**255 - 1)) % P
        rows.append({"a": le(raw), "b": le(other), "a_mod": le(x), "product": le(x * y % P),
                     "inverse": le(pow(x, P - 2, P)), "pow22523": le(pow(x, (P - 5) // 8, P))})
    records(path, rows)


def write_scalar(path, rng, count=200):
    rows = []
    wide = [0, 1, L - 1, L, L + 1, 2**512 - 1, 2**256, 2**253 * L, L * L - 1]
    wide += [rng.getrandbits(512) for _ in range(count)]
    for i, value in enumerate(wide):
        a = rng.getrandbits(256) if i % 3 else rng.choice([0, 1, L - 1, 2**256 - 1])
        b = rng.getrandbits(256) if i % 5 else rng.choice([L - 1, 2**256 - 1])
        c = rng.getrandbits(256) if i % 7 else rng.choice([0, L - 1, 2**256 - 1])
        rows.append({"wide": le(value, 64), "reduced": le(value % L), "a": le(a), "b": le(b), "c": le(c),
                     "muladd": le((a * b + c) % L)})
    records(path, rows)


def edwards_add(p, q):
    (x1, y1), (x2, y2) = p, q
    t = D * x1 * x2 * y1 * y2 % P
    x3 = (x1 * y2 + x2 * y1) * pow(1 + t, P - 2, P) % P
    y3 = (y1 * y2 + x1 * x2) * pow(1 - t, P - 2, P) % P
    return x3, y3


def edwards_mul(k, p):
    r = (0, 1)
    while k:
        if k & 1:
            r = edwards_add(r, p)
        p = edwards_add(p, p)
        k >>= 1
    return r


def base_point():
    y = 4 * pow(5, P - 2, P) % P
    xx = (y * y - 1) * pow(D * y * y + 1, P - 2, P) % P
    x = pow(xx, (P + 3) // 8, P)
    if (x * x - xx) % P:
        x = x * pow(2, (P - 1) // 4, P) % P
    return (P - x if x & 1 else x), y


def entry(table, i, j, point):
    x, y = point
    return {"table": table, "i": i, "j": j, "x": le(x), "y": le(y), "xy2d": le(2 * D * x * y % P)}


def write_tables(path):
    b = base_point()
    rows = []
    row = b
    for i in range(32):
        point = row
        for j in range(8):
            rows.append(entry("base", i, j, point))
            point = edwards_add(point, row)
        row = edwards_mul(256, row)
    point, twice = b, edwards_add(b, b)
    for j in range(8):
        rows.append(entry("bi", 0, j, point))
        point = edwards_add(point, twice)
    # An independent check of the multiples: the last base entry once more by double-and-add.
    assert rows[255]["x"] == le(edwards_mul(8 * 256**31, b)[0])
    rows.append({"table": "constants", "d": le(D), "d2": le(2 * D % P), "sqrtm1": le(pow(2, (P - 1) // 4, P))})
    records(path, rows)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write_keys(os.path.join(folder, "curve25519_keys.txt"), random.Random(51))
    write_field(os.path.join(folder, "curve25519_field.txt"), random.Random(52))
    write_scalar(os.path.join(folder, "curve25519_scalar.txt"), random.Random(53))
    write_tables(os.path.join(folder, "curve25519_tables.txt"))


if __name__ == "__main__":
    main()
