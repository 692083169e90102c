"""RSA against `cryptography`, over keys made by `openssl genpkey`.

  rsa_reference.py make <bits>   one JSON object: the key's numbers and PEM; PKCS #1 v1.5
                                 signatures for each hash, PSS signatures (SHA-256, MGF1-SHA-256,
                                 salts 20 and 32), and OAEP (SHA-1, SHA-256) and PKCS #1 v1.5
                                 ciphertexts of random messages, all made by cryptography
  rsa_reference.py check <file>  the JSON object written by the test: the key's PEM, signatures to
                                 verify and ciphertexts to decrypt; prints each failure, exits 1
"""
import json
import os
import subprocess
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

HASHES = {"SHA1": hashes.SHA1(), "SHA224": hashes.SHA224(), "SHA256": hashes.SHA256(),
          "SHA384": hashes.SHA384(), "SHA512": hashes.SHA512()}


def pss(salt, mgf="SHA256"):
    return padding.PSS(mgf=padding.MGF1(HASHES[mgf]), salt_length=salt)


def oaep(name):
    return padding.OAEP(mgf=padding.MGF1(HASHES[name]), algorithm=HASHES[name], label=None)


def make(bits):
    pem = subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", f"rsa_keygen_bits:{bits}"],
                         check=True, capture_output=True).stdout
    key = serialization.load_pem_private_key(pem, None)
    numbers = key.private_numbers()
    pub = numbers.public_numbers
    out = {"pem": pem.decode(), "n": format(pub.n, "x"), "e": format(pub.e, "x"), "d": format(numbers.d, "x"),
           "p": format(numbers.p, "x"), "q": format(numbers.q, "x"), "u": format(numbers.iqmp, "x"),
           "signatures": [], "ciphertexts": []}
    for name, h in HASHES.items():
        msg = os.urandom(50)
        out["signatures"].append({"hash": name, "padding": "pkcs1", "msg": msg.hex(),
                                  "sig": key.sign(msg, padding.PKCS1v15(), h).hex()})
    for salt in (20, 32):
        msg = os.urandom(50)
        out["signatures"].append({"hash": "SHA256", "padding": "pss", "salt": salt, "msg": msg.hex(),
                                  "sig": key.sign(msg, pss(salt), hashes.SHA256()).hex()})
    k = (pub.n.bit_length() + 7) // 8
    for name, pad, limit in (("SHA1", oaep("SHA1"), k - 42), ("SHA256", oaep("SHA256"), k - 66),
                             ("pkcs1", padding.PKCS1v15(), k - 11)):
        for length in (0, 1, limit):
            msg = os.urandom(length)
            out["ciphertexts"].append({"padding": name, "msg": msg.hex(),
                                       "ct": key.public_key().encrypt(msg, pad).hex()})
    print(json.dumps(out))


def check(path):
    data = json.load(open(path))
    key = serialization.load_pem_private_key(data["pem"].encode(), None)
    failures = 0
    for s in data["signatures"]:
        pad = padding.PKCS1v15() if s["padding"] == "pkcs1" else pss(s["salt"])
        try:
            key.public_key().verify(bytes.fromhex(s["sig"]), bytes.fromhex(s["msg"]), pad, HASHES[s["hash"]])
        except InvalidSignature:
            print("signature refused:", s)
            failures += 1
    for c in data["ciphertexts"]:
        pad = padding.PKCS1v15() if c["padding"] == "pkcs1" else oaep(c["padding"])
        if key.decrypt(bytes.fromhex(c["ct"]), pad) != bytes.fromhex(c["msg"]):
            print("decrypted wrongly:", c)
            failures += 1
    print(len(data["signatures"]), "signatures,", len(data["ciphertexts"]), "ciphertexts")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    make(int(sys.argv[2])) if sys.argv[1] == "make" else check(sys.argv[2])
