"""ECDSA signatures against `cryptography`, DER-encoded.

  ecdsa_reference.py sign <count>   one JSON line per signature: curve, private value d, public
                                    point Q (uncompressed), digest and cryptography's signature
  ecdsa_reference.py check <file>   verifies lines "curve Q digest signature" (hexadecimal) made
                                    elsewhere; prints each failing line and exits 1 when any fails
"""
import hashlib
import json
import random
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, utils

CURVES = {"secp256r1": (ec.SECP256R1(), hashes.SHA256()), "secp384r1": (ec.SECP384R1(), hashes.SHA384()),
          "secp521r1": (ec.SECP521R1(), hashes.SHA512()), "secp256k1": (ec.SECP256K1(), hashes.SHA256())}


def sign(count):
    rng = random.Random(53)
    for name, (curve, algorithm) in CURVES.items():
        for i in range(count):
            key = ec.generate_private_key(curve)
            digest = hashlib.new(algorithm.name, rng.randbytes(40)).digest()
            sig = key.sign(digest, ec.ECDSA(utils.Prehashed(algorithm)))
            q = key.public_key().public_bytes(serialization.Encoding.X962,
                                              serialization.PublicFormat.UncompressedPoint)
            print(json.dumps({"curve": name, "d": format(key.private_numbers().private_value, "x"),
                              "Q": q.hex(), "digest": digest.hex(), "sig": sig.hex()}))


def check(path):
    failed = 0
    for line in open(path):
        name, q, digest, sig = line.split()
        curve, algorithm = CURVES[name]
        key = ec.EllipticCurvePublicKey.from_encoded_point(curve, bytes.fromhex(q))
        try:
            key.verify(bytes.fromhex(sig), bytes.fromhex(digest), ec.ECDSA(utils.Prehashed(algorithm)))
        except InvalidSignature:
            print("refused:", line.strip())
            failed += 1
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    sign(int(sys.argv[2])) if sys.argv[1] == "sign" else check(sys.argv[2])
