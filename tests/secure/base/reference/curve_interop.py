#!/usr/bin/env python3
"""Curve interoperation with independent implementations: `cryptography` for P-256, P-384, P-521
and secp256k1, the OpenSSL command line for the curves `cryptography` lacks (binary ones included),
and PyPI `ecdsa` for secp160r1.

  curve_interop.py write <folder>   writes curve_interop.txt: per curve, seeded private keys with
                                    the references' public keys, a peer's public key and the shared
                                    x-coordinate, and the references' signatures over a hash; and
                                    curve_ecdh.txt: more key pairs and shared secrets alone.
  curve_interop.py check <file>     verifies the signatures listed in <file> (ours) with every
                                    reference of their curve; exits 1 on the first failure.
"""
import hashlib
import os
import random
import subprocess
import sys
import tempfile

import ecdsa
from ecdsa.util import sigdecode_der, sigencode_der
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, utils

CRYPTOGRAPHY = {"secp256r1": ec.SECP256R1(), "secp384r1": ec.SECP384R1(), "secp521r1": ec.SECP521R1(),
                "secp256k1": ec.SECP256K1()}
OPENSSL = ["secp160r1", "secp160r2", "secp160k1", "secp192k1", "secp224k1", "sect283k1", "sect571r1", "sect163r1",
           "sect193r1", "sect193r2", "sect239k1"]
ECDSA = {"secp160r1": ecdsa.SECP160r1}
CURVES = [("secp256r1", "sha256"), ("secp384r1", "sha384"), ("secp521r1", "sha512"), ("secp256k1", "sha256"),
          ("secp160r1", "sha256"), ("secp160r2", "sha1"), ("secp160k1", "sha1"), ("secp192k1", "sha256"),
          ("secp224k1", "sha256"), ("sect283k1", "sha256"), ("sect571r1", "sha512"), ("sect163r1", "sha256"),
          ("sect193r1", "sha256"), ("sect193r2", "sha1"), ("sect239k1", "sha256")]
CASES = 6
# Key agreement alone, more pairs: secp256k1 against cryptography, the K and B curves against OpenSSL.
ECDH_CURVES = {"secp256k1": 50, "sect163k1": 10, "sect233k1": 10, "sect283k1": 10, "sect409k1": 10,
               "sect571k1": 10, "sect163r2": 10, "sect233r1": 10, "sect283r1": 10, "sect409r1": 10,
               "sect571r1": 10}


def der_len(n):
    return bytes([n]) if n < 0x80 else bytes([0x80 | len(n.to_bytes((n.bit_length() + 7) // 8, "big"))]) + \
        n.to_bytes((n.bit_length() + 7) // 8, "big")


def der(tag, body):
    return bytes([tag]) + der_len(len(body)) + body


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


class OpenSslCurve:
    """Keys as SEC 1 DER private keys naming the curve; OpenSSL derives the public point."""

    def __init__(self, name):
        self.name = name
        self.oid = openssl("ecparam", "-name", name, "-outform", "DER")  # the curve's DER OBJECT IDENTIFIER

    def private_der(self, d, size):
        return der(0x30, der(0x02, b"\x01") + der(0x04, d.to_bytes(size, "big")) + der(0xA0, self.oid))

    def public_der(self, point):
        alg = der(0x30, der(0x06, bytes.fromhex("2a8648ce3d0201")) + self.oid)
        return der(0x30, alg + der(0x03, b"\x00" + point))

    def run_with(self, files, *args):
        with tempfile.TemporaryDirectory() as tmp:
            paths = {}
            for key, data in files.items():
                paths[key] = os.path.join(tmp, key)
                with open(paths[key], "wb") as f:
                    f.write(data)
            return openssl(*[paths.get(a, a) for a in args])

    def public_point(self, d, size):
        spki = self.run_with({"k": self.private_der(d, size)}, "pkey", "-in", "k", "-inform", "DER", "-pubout",
                             "-outform", "DER")
        return spki[-(2 * size + 1):]

    def derive(self, d, peer_point, size):
        return self.run_with({"k": self.private_der(d, size), "p": self.public_der(peer_point)}, "pkeyutl", "-derive",
                             "-inkey", "k", "-keyform", "DER", "-peerkey", "p", "-peerform", "DER")

    def sign(self, d, digest, size):
        return self.run_with({"k": self.private_der(d, size), "h": digest}, "pkeyutl", "-sign", "-inkey", "k",
                             "-keyform", "DER", "-in", "h")

    def verify(self, point, digest, signature):
        try:
            out = self.run_with({"p": self.public_der(point), "h": digest, "s": signature}, "pkeyutl", "-verify",
                                "-pubin", "-inkey", "p", "-keyform", "DER", "-in", "h", "-sigfile", "s")
        except subprocess.CalledProcessError:
            return False
        return b"Success" in out


def order_of(name):
    text = openssl("ecparam", "-name", name, "-param_enc", "explicit", "-text", "-noout").decode()
    block = text.split("Order:")[1].split("Cofactor")[0]
    return int("".join(c for c in block if c in "0123456789abcdefABCDEF:").replace(":", ""), 16)


def field_size(name):
    """Bytes of p, or of m for the polynomial of GF(2^m)."""
    text = openssl("ecparam", "-name", name, "-param_enc", "explicit", "-text", "-noout").decode()
    binary = "Polynomial:" in text
    block = text.split("Polynomial:" if binary else "Prime:")[1].split("A:")[0]
    p = int("".join(c for c in block if c in "0123456789abcdefABCDEF:").replace(":", ""), 16)
    bits = p.bit_length() - 1 if binary else p.bit_length()
    return (bits + 7) // 8


def rs_of(signature):
    return sigdecode_der(signature, 1 << 1024)


def write(folder):
    rng = random.Random(50)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "curve_interop.txt"), "w", encoding="ascii") as out:
        for name, hash_name in CURVES:
            n, size = order_of(name), field_size(name)
            for case in range(CASES):
                d, peer = rng.randrange(1, n), rng.randrange(1, n)
                digest = hashlib.new(hash_name, rng.randbytes(40)).digest()
                if name in CRYPTOGRAPHY:
                    curve = CRYPTOGRAPHY[name]
                    key = ec.derive_private_key(d, curve)
                    peer_key = ec.derive_private_key(peer, curve)
                    point = key.public_key().public_numbers()
                    q = b"\x04" + point.x.to_bytes(size, "big") + point.y.to_bytes(size, "big")
                    pp = peer_key.public_key().public_numbers()
                    peer_point = b"\x04" + pp.x.to_bytes(size, "big") + pp.y.to_bytes(size, "big")
                    shared = key.exchange(ec.ECDH(), peer_key.public_key())
                    signature = key.sign(digest, ec.ECDSA(utils.Prehashed(getattr(hashes, hash_name.upper())())))
                    source = "cryptography"
                else:
                    o = OpenSslCurve(name)
                    q = o.public_point(d, size)
                    peer_point = o.public_point(peer, size)
                    shared = o.derive(d, peer_point, size)
                    signature = o.sign(d, digest, size)
                    source = "openssl"
                    if name in ECDSA and case % 2 == 1:
                        sk = ecdsa.SigningKey.from_secret_exponent(d, curve=ECDSA[name])
                        assert sk.get_verifying_key().to_string("uncompressed") == q
                        signature = sk.sign_digest(digest, sigencode=sigencode_der, allow_truncate=True)
                        source = "ecdsa"
                r, s = rs_of(signature)
                out.write(f"curve = {name}\nhash = {hash_name}\nsource = {source}\nd = {d:x}\nQ = {q.hex()}\n"
                          f"peer = {peer_point.hex()}\nshared = {shared.hex()}\ndigest = {digest.hex()}\n"
                          f"r = {r:x}\ns = {s:x}\n\n")


def write_ecdh(folder):
    rng = random.Random(5050)
    with open(os.path.join(folder, "curve_ecdh.txt"), "w", encoding="ascii") as out:
        for name, count in ECDH_CURVES.items():
            n, size = order_of(name), field_size(name)
            for _ in range(count):
                d, peer = rng.randrange(1, n), rng.randrange(1, n)
                if name in CRYPTOGRAPHY:
                    key = ec.derive_private_key(d, CRYPTOGRAPHY[name])
                    peer_key = ec.derive_private_key(peer, CRYPTOGRAPHY[name])
                    pp = peer_key.public_key().public_numbers()
                    peer_point = b"\x04" + pp.x.to_bytes(size, "big") + pp.y.to_bytes(size, "big")
                    shared = key.exchange(ec.ECDH(), peer_key.public_key())
                else:
                    o = OpenSslCurve(name)
                    peer_point = o.public_point(peer, size)
                    shared = o.derive(d, peer_point, size)
                out.write(f"curve = {name}\nd = {d:x}\npeer = {peer_point.hex()}\nshared = {shared.hex()}\n\n")


def check(path):
    """Lines: curve digest point r s (hexadecimal); every reference of the curve must accept."""
    failures = 0
    count = 0
    for line in open(path, encoding="ascii"):
        if not line.strip():
            continue
        name, digest, point, r, s = line.split()
        digest, point, r, s = bytes.fromhex(digest), bytes.fromhex(point), int(r, 16), int(s, 16)
        signature = sigencode_der(r, s, 0)
        verdicts = {}
        if name in CRYPTOGRAPHY:
            key = ec.EllipticCurvePublicKey.from_encoded_point(CRYPTOGRAPHY[name], point)
            hash_cls = {20: hashes.SHA1, 32: hashes.SHA256, 48: hashes.SHA384, 64: hashes.SHA512}[len(digest)]
            try:
                key.verify(signature, digest, ec.ECDSA(utils.Prehashed(hash_cls())))
                verdicts["cryptography"] = True
            except Exception:
                verdicts["cryptography"] = False
        else:
            verdicts["openssl"] = OpenSslCurve(name).verify(point, digest, signature)
        if name in ECDSA:
            vk = ecdsa.VerifyingKey.from_string(point, curve=ECDSA[name])
            try:
                verdicts["ecdsa"] = vk.verify_digest(signature, digest, sigdecode=sigdecode_der, allow_truncate=True)
            except ecdsa.BadSignatureError:
                verdicts["ecdsa"] = False
        count += 1
        for who, ok in verdicts.items():
            if not ok:
                failures += 1
                print(f"{who} refuses our {name} signature {line.strip()}")
    print(f"{count} signatures checked, {failures} refusals")
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2])
        write_ecdh(sys.argv[2])
    else:
        sys.exit(check(sys.argv[2]))
