"""DSA against `cryptography`, over keys made by `openssl genpkey` (1024/160, 2048/224, 2048/256).

  dsa_reference.py make          one JSON line per key: p, q, g, y, x, and cryptography's
                                 signatures (r and s) over random messages with SHA-1 and SHA-256
  dsa_reference.py check <file>  lines "p q g y hash message r s" (hexadecimal) made elsewhere:
                                 each signature must verify; prints failures, exits 1 on any
"""
import json
import os
import subprocess
import sys
import tempfile

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, utils

HASHES = {"SHA1": hashes.SHA1(), "SHA256": hashes.SHA256()}


def generate(bits, qbits):
    with tempfile.TemporaryDirectory() as d:
        params = os.path.join(d, "p.pem")
        subprocess.run(["openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", f"dsa_paramgen_bits:{bits}",
                        "-pkeyopt", f"dsa_paramgen_q_bits:{qbits}", "-out", params], check=True, capture_output=True)
        pem = subprocess.run(["openssl", "genpkey", "-paramfile", params], check=True, capture_output=True).stdout
    return serialization.load_pem_private_key(pem, None)


def make():
    for bits, qbits in ((1024, 160), (2048, 224), (2048, 256)):
        key = generate(bits, qbits)
        n = key.private_numbers()
        pn = n.public_numbers.parameter_numbers
        out = {"bits": bits, "qbits": qbits, "p": format(pn.p, "x"), "q": format(pn.q, "x"), "g": format(pn.g, "x"),
               "y": format(n.public_numbers.y, "x"), "x": format(n.x, "x"), "signatures": []}
        for name, h in HASHES.items():
            for _ in range(3):
                msg = os.urandom(40)
                r, s = utils.decode_dss_signature(key.sign(msg, h))
                out["signatures"].append({"hash": name, "msg": msg.hex(), "r": format(r, "x"), "s": format(s, "x")})
        print(json.dumps(out))


def check(path):
    failures = 0
    for line in open(path):
        p, q, g, y, name, msg, r, s = line.split()
        params = dsa.DSAParameterNumbers(int(p, 16), int(q, 16), int(g, 16))
        key = dsa.DSAPublicNumbers(int(y, 16), params).public_key()
        try:
            key.verify(utils.encode_dss_signature(int(r, 16), int(s, 16)), bytes.fromhex(msg), HASHES[name])
        except InvalidSignature:
            print("refused:", line.strip())
            failures += 1
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    make() if sys.argv[1] == "make" else check(sys.argv[2])
