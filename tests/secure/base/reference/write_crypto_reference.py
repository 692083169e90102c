#!/usr/bin/env python3
"""Writes the seeded differential files of the hash and cipher tests into the folder given as
argument, from hashlib, hmac, pycryptodome, cryptography and bcrypt: md2.txt, blake2b.txt,
hmac.txt, rc2.txt, bcrypt_pbkdf.txt and chacha20poly1305.txt ("key = value" records)."""
import hashlib
import hmac
import os
import random
import sys

import bcrypt
from Crypto.Cipher import ARC2
from Crypto.Hash import MD2, MD4
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305


def records(path, rows):
    with open(path, "w", encoding="ascii") as out:
        for row in rows:
            for key, value in row.items():
                out.write(f"{key} = {value.hex() if isinstance(value, bytes) else value}\n")
            out.write("\n")


def md2_hmac(key, msg):
    # HMAC over MD2 with a 64-byte pad (the rule of pads by digest size, not MD2's block).
    if len(key) > 64:
        key = MD2.new(key).digest()
    key = key.ljust(64, b"\0")
    inner = MD2.new(bytes(b ^ 0x36 for b in key) + msg).digest()
    return MD2.new(bytes(b ^ 0x5C for b in key) + inner).digest()


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(47)
    data = lambda n: bytes(rng.getrandbits(8) for _ in range(n))

    records(os.path.join(folder, "md2.txt"),
            [{"Msg": m, "MD": MD2.new(m).digest()} for m in (data(n) for n in range(301))])

    rows = []
    for size in range(1, 65):
        for n in (0, 1, 127, 128, 129, 255, 256, 257):
            m = data(n)
            rows.append({"Size": size, "Msg": m, "MD": hashlib.blake2b(m, digest_size=size).digest()})
    records(os.path.join(folder, "blake2b.txt"), rows)

    rows = []
    for _ in range(40):
        for name in ("MD4", "BLAKE2B", "MD2"):
            key, msg = data(rng.choice([0, 1, 16, 63, 64, 65, 127, 128, 129, 200])), data(rng.randrange(0, 300))
            if name == "MD4":
                mac = hmac.new(key, msg, MD4).digest()
            elif name == "BLAKE2B":
                mac = hmac.new(key, msg, hashlib.blake2b).digest()
            else:
                mac = md2_hmac(key, msg)
            rows.append({"Hash": name, "Key": key, "Msg": msg, "MAC": mac})
    records(os.path.join(folder, "hmac.txt"), rows)

    rows = []
    for n in range(5, 129):  # pycryptodome's key lengths; RFC 2268's vectors cover shorter keys
        key, effective = data(n), rng.choice([40, 63, 64, 100, 128, 129, 512, 1000, 1024, 8 * n])
        pt = data(16)
        ct = ARC2.new(key, ARC2.MODE_ECB, effective_keylen=effective).encrypt(pt)
        rows.append({"Key": key, "Effective": effective, "Plaintext": pt, "Ciphertext": ct})
    records(os.path.join(folder, "rc2.txt"), rows)

    rows = []
    for password, salt, rounds, length in ((b"password", b"salt", 4, 32), (b"hunter2", data(16), 16, 48),
                                            (data(40), data(32), 2, 64), (b"x", data(8), 1, 11)):
        rows.append({"Password": password, "Salt": salt, "Rounds": rounds,
                     "Key": bcrypt.kdf(password, salt, length, rounds, ignore_few_rounds=True)})
    records(os.path.join(folder, "bcrypt_pbkdf.txt"), rows)

    rows = []
    for aad_len in (0, 5, 13, 16, 17, 100):
        for n in list(range(0, 70)) + [127, 128, 129, 191, 192, 193, 255, 256, 300, 511, 512, 513, 1000, 2048, 4100]:
            key, nonce, aad, pt = data(32), data(12), data(aad_len), data(n)
            sealed = ChaCha20Poly1305(key).encrypt(nonce, pt, aad)
            rows.append({"Key": key, "Nonce": nonce, "AAD": aad, "Plaintext": pt,
                         "Ciphertext": sealed[:-16], "Tag": sealed[-16:]})
    records(os.path.join(folder, "chacha20poly1305.txt"), rows)


if __name__ == "__main__":
    main()
