"""ECDSA signatures against `cryptography`, DER-encoded.

  ecdsa_reference.py sign <count>   one JSON line per signature: curve, private value d, public
                                    point Q (uncompressed), digest and cryptography's signature
  ecdsa_reference.py edwards <count>
                                    one JSON line per pair: an Ed25519 private key, its public key,
                                    a message and the signature; an X25519 private key and its
                                    public key
  ecdsa_reference.py check <file>   verifies lines "curve Q digest signature" (hexadecimal) made
                                    elsewhere; prints each failing line and exits 1 when any fails
"""
import hashlib
import json
import random
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, utils, x25519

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


def raw(key):
    return key.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def edwards(count):
    rng = random.Random(25519)
    for _ in range(count):
        seed, scalar, msg = rng.randbytes(32), rng.randbytes(32), rng.randbytes(rng.randrange(0, 100))
        signer = ed25519.Ed25519PrivateKey.from_private_bytes(seed)
        agreement = x25519.X25519PrivateKey.from_private_bytes(scalar)
        print(json.dumps({"seed": seed.hex(), "public": raw(signer.public_key()).hex(), "msg": msg.hex(),
                          "sig": signer.sign(msg).hex(), "scalar": scalar.hex(),
                          "x25519": raw(agreement.public_key()).hex()}))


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
    {"sign": lambda: sign(int(sys.argv[2])), "edwards": lambda: edwards(int(sys.argv[2])),
     "check": lambda: check(sys.argv[2])}[sys.argv[1]]()
