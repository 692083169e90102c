"""Reference model of the cipher frame's CBC run and of the data encryptor's stored values,
built on Python's `cryptography` package. Reads one request per line on stdin and writes one
answer per line:

  cbc CIPHER KEY IV PLAIN               -> CIPHERTEXT   (CBC; a partial tail is P ^ E(last block))
  encrypt ALG HASH HEADER PASSWORD PLAIN -> STORED
  decrypt ALG HASH HEADER PASSWORD STORED -> OK PLAIN | PLAIN-VALUE | ERR message

Byte strings are hex; PASSWORD is the hex of its bytes, read as UTF-8 with each byte of an
ill-formed stretch kept as a lone surrogate ("surrogateescape"); ALG, HASH and HEADER are the
numeric values of the encryptor's enumerations.
"""
import hashlib
import os
import struct
import sys

from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4, CAST5, Blowfish, TripleDES
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

TAG = bytes.fromhex("c544e5292c9c42a5b94fe27912702901")
# cipher name, key bytes of the derived key
ALGORITHMS = [("3DES", 24), ("Blowfish", 32), ("AES", 16), ("AES", 24), ("AES", 32), ("CAST128", 16), ("RC4", 32)]
HASHES = [hashlib.sha1, hashlib.md5, hashlib.sha256, hashlib.sha512]
TAG_AND_HASH, TAG_ONLY, NO_HEADER = 0, 1, 2


class Blocks:
    """The single-block operation of a cipher: ECB of a block cipher, or RC4's key stream
    XORed over 32-byte blocks."""

    def __init__(self, name, key):
        self.stream = None
        if name == "RC4":
            self.size = 32
            self.stream = Cipher(ARC4(key), mode=None).encryptor()
            return
        algorithm = {"AES": algorithms.AES, "3DES": TripleDES, "DES": TripleDES, "Blowfish": Blowfish,
                     "CAST128": CAST5}[name](key)
        self.size = algorithm.block_size // 8
        cipher = Cipher(algorithm, modes.ECB())
        self._encrypt, self._decrypt = cipher.encryptor(), cipher.decryptor()

    def encode(self, block):
        if self.stream is not None:
            return xor(block, self.stream.update(bytes(len(block))))
        return self._encrypt.update(block)

    def decode(self, block):
        if self.stream is not None:
            return self.encode(block)
        return self._decrypt.update(block)


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def cbc(blocks, iv, data, encrypt):
    bs, out, feedback = blocks.size, bytearray(), iv
    whole = len(data) - len(data) % bs
    for i in range(0, whole, bs):
        block = data[i:i + bs]
        if encrypt:
            feedback = blocks.encode(xor(block, feedback))
            out += feedback
        else:
            out += xor(blocks.decode(block), feedback)
            feedback = block
    tail = data[whole:]
    if tail:
        # The frame encodes the feedback register with the tail's count: a block cipher
        # encrypts the whole block, the stream cipher XORs len(tail) key-stream bytes.
        scratch = blocks.encode(feedback) if blocks.stream is None else \
            xor(feedback[:len(tail)], blocks.stream.update(bytes(len(tail))))
        out += xor(tail, scratch)
    return bytes(out)


def derive_key(password):
    data = password.encode("utf-16-le", "surrogatepass")
    return b"".join(h(data).digest() for h in HASHES)


def cipher_for(alg, password):
    name, n = ALGORITHMS[alg]
    return Blocks(name, derive_key(password)[:n])


def encrypt(alg, hash_index, header, password, plain):
    blocks = cipher_for(alg, password)
    bs = blocks.size
    if header == NO_HEADER:
        return cbc(blocks, bytes(bs), plain, True)
    h = HASHES[hash_index]().digest_size if header == TAG_AND_HASH else 0
    d = bs * ((len(plain) + h + 8) // bs + 1)
    iv = os.urandom(8)
    region = os.urandom(4) + struct.pack("<I", len(plain)) + plain + os.urandom(d - len(plain) - h - 8)
    stored = TAG + iv + cbc(blocks, iv + bytes(bs - 8), region, True)
    if h:
        stored += HASHES[hash_index](plain).digest()
    return stored


def decrypt(alg, hash_index, header, password, stored):
    blocks = cipher_for(alg, password)
    bs = blocks.size
    if header == NO_HEADER:
        return cbc(blocks, bytes(bs), stored, False)
    if len(stored) < 16 or stored[:16] != TAG:
        return None
    h = HASHES[hash_index]().digest_size if header == TAG_AND_HASH else 0
    if len(stored) < h + 32 or (len(stored) - 24) % bs:
        raise ValueError("Invalid encrypted data size")
    region = cbc(blocks, stored[16:24] + bytes(bs - 8), stored[24:len(stored) - h], False)
    length = struct.unpack("<I", region[4:8])[0]
    if length > len(region) - 8:
        raise ValueError("Encrypted data is corrupt")
    plain = region[8:8 + length]
    if h and HASHES[hash_index](plain).digest() != stored[len(stored) - h:]:
        raise ValueError("Encrypted data is corrupt - Invalid hash")
    return plain


def answer(words):
    if words[0] == "cbc":
        name, key, iv, plain = words[1], *map(bytes.fromhex, words[2:5])
        return cbc(Blocks(name, key), iv, plain, True).hex()
    alg, hash_index, header = map(int, words[1:4])
    password = bytes.fromhex(words[4]).decode("utf-8", "surrogateescape")
    data = bytes.fromhex(words[5]) if len(words) > 5 else b""
    if words[0] == "encrypt":
        return encrypt(alg, hash_index, header, password, data).hex()
    try:
        plain = decrypt(alg, hash_index, header, password, data)
    except ValueError as error:
        return "ERR " + str(error)
    return "PLAIN-VALUE" if plain is None else "OK " + plain.hex()


def main():
    for line in sys.stdin:
        words = line.split()
        if words:
            print(answer(words), flush=False)


if __name__ == "__main__":
    main()
