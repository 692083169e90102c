"""Model of the page cipher of keyed SQLite database files, built on the cipher model of
tests/access (Python's `cryptography` package), and Python's own `sqlite3` as a reader of plain
files.

  page_model.py decrypt ALG KEY IN OUT        writes the plain image of an encrypted file
  page_model.py encrypt ALG KEY IN OUT [16]   writes the encrypted image of a plain file, page 1
                                              encrypted from byte 100 (or from byte 16)
  page_model.py rows DB SQL                   prints the rows of a query on a plain file, one
                                              line each, values separated by "|"

ALG is the algorithm's number (TripleDES 0, Blowfish 1, AES128 2, AES192 3, AES256 4,
Cast128 5, RC4 6); KEY is the hex of the key's bytes, read as UTF-8 with each byte of an ill-formed stretch kept as a
lone surrogate ("surrogateescape").

Each page is encrypted on its own: CBC from a zero IV over the page (page 1 from byte 100),
a trailing partial block as the cipher frame handles it, under the leading bytes of
SHA-1 | MD5 | SHA-256 | SHA-512 of the UTF-16LE bytes of that text.
"""
import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "access"))
from crypto_model import cbc, cipher_for  # noqa: E402


def run(alg, key, data, encrypt):
    blocks = cipher_for(alg, key)
    return cbc(blocks, bytes(blocks.size), data, encrypt)


def stored_page_size(field):
    value = int.from_bytes(field[:2], "big")
    return 65536 if value == 1 else value


def decrypt(alg, key, image):
    if image[21:24] == bytes([64, 32, 32]):
        size, start = stored_page_size(image[16:18]), 100
    else:
        size, start = stored_page_size(run(alg, key, image[16:48], False)), 16
    return transform_pages(alg, key, image, size, start, False)


def encrypt(alg, key, image, start):
    return transform_pages(alg, key, image, stored_page_size(image[16:18]), start, True)


def transform_pages(alg, key, image, size, start, encrypting):
    """Each page on its own; page 1 from byte `start`."""
    out = bytearray()
    for at in range(0, len(image), size):
        offset = start if at == 0 else 0
        page = image[at:at + size]
        out += page[:offset] + run(alg, key, page[offset:], encrypting)
    return bytes(out)


def main(argv):
    if argv[0] == "rows":
        with sqlite3.connect(argv[1]) as db:
            for row in db.execute(argv[2]):
                print("|".join(str(v) for v in row))
        return
    alg, key = int(argv[1]), bytes.fromhex(argv[2]).decode("utf-8", "surrogateescape")
    with open(argv[3], "rb") as f:
        image = f.read()
    if argv[0] == "decrypt":
        result = decrypt(alg, key, image)
    else:
        result = encrypt(alg, key, image, 16 if len(argv) > 5 else 100)
    with open(argv[4], "wb") as f:
        f.write(result)


if __name__ == "__main__":
    main(sys.argv[1:])
