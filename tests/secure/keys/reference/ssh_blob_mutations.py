"""One-line OpenSSH public keys whose blob contradicts itself, and the peers' verdicts on them.

  ssh_blob_mutations.py <dir>

Writes into <dir>, for RSA, DSA, ECDSA (P-256, P-384, P-521) and Ed25519 keys made by
cryptography, each key's one-line form as written and with its blob changed: an ECDSA blob typed
as another curve (the curve field and point kept), naming another curve in its curve field (the
type and point kept), or both; ECDSA points at infinity (the single byte 00, and 04 with zero
coordinates), off the curve, cut short or compressed; RSA and DSA values turned negative (an
mpint whose first byte has its top bit set: the 00 in front of a high magnitude dropped, or the
top bit set on a small one), and the same values with an extra leading 00 (which stays positive);
an Ed25519 point one byte short or long. One JSON line per file:

  file, what ("as written" or the change), changed (bool), keygen_refuses (bool: `ssh-keygen -l
  -f` gives no fingerprint), cryptography_refuses (bool: `load_ssh_public_key` raises)
"""
import base64
import json
import os
import struct
import subprocess
import sys
import warnings

from cryptography.exceptions import UnsupportedAlgorithm
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import dsa, ec, ed25519, rsa

CURVES = {"nistp256": ec.SECP256R1(), "nistp384": ec.SECP384R1(), "nistp521": ec.SECP521R1()}


def sshstr(data):
    return struct.pack(">I", len(data)) + data


def fields(blob):
    """The strings of a blob, in order."""
    out, at = [], 0
    while at < len(blob):
        (length,) = struct.unpack(">I", blob[at:at + 4])
        out.append(blob[at + 4:at + 4 + length])
        at += 4 + length
    return out


def build(parts):
    return b"".join(sshstr(p) for p in parts)


def public_blob(key):
    line = key.public_key().public_bytes(serialization.Encoding.OpenSSH, serialization.PublicFormat.OpenSSH)
    return base64.b64decode(line.split()[1])


def negative(value):
    """The mpint bytes turned negative: the 00 in front dropped, or the top bit set."""
    return value[1:] if value[0] == 0 else bytes([value[0] | 0x80]) + value[1:]


def ecdsa_cases(keys):
    for name, blob in keys.items():
        _, curve, point = fields(blob)
        size = (len(point) - 1) // 2
        x, y = point[1:1 + size], point[1 + size:]
        yield name, "as written", blob
        for other, other_blob in keys.items():
            if other == name:
                continue
            other_point = fields(other_blob)[2]
            yield name, "typed " + other, build([b"ecdsa-sha2-" + other.encode(), curve, point])
            yield name, "curve field " + other, build([b"ecdsa-sha2-" + name.encode(), other.encode(), point])
            yield name, "point of " + other, build([b"ecdsa-sha2-" + name.encode(), curve, other_point])
        yield name, "point at infinity 00", build([b"ecdsa-sha2-" + name.encode(), curve, b"\x00"])
        yield name, "point 04 and zeros", build([b"ecdsa-sha2-" + name.encode(), curve, b"\x04" + bytes(2 * size)])
        off = y[:-1] + bytes([y[-1] ^ 1])
        yield name, "point off the curve", build([b"ecdsa-sha2-" + name.encode(), curve, b"\x04" + x + off])
        yield name, "point cut short", build([b"ecdsa-sha2-" + name.encode(), curve, point[:-1]])
        compressed = bytes([2 + (y[-1] & 1)]) + x
        yield name, "point compressed", build([b"ecdsa-sha2-" + name.encode(), curve, compressed])


def integer_cases(kind, blob, names):
    parts = fields(blob)
    yield kind, "as written", blob
    for index, field in enumerate(names, start=1):
        changed = list(parts)
        changed[index] = negative(parts[index])
        yield kind, field + " negative", build(changed)
        changed[index] = b"\x00" + parts[index]
        yield kind, field + " with a leading 00", build(changed)


def ed25519_cases(blob):
    name, point = fields(blob)
    yield "ed25519", "as written", blob
    yield "ed25519", "point one byte short", build([name, point[:-1]])
    yield "ed25519", "point one byte long", build([name, point + b"\x00"])


def keygen_refuses(path):
    done = subprocess.run(["ssh-keygen", "-l", "-f", path], capture_output=True)
    return done.returncode != 0


def cryptography_refuses(line):
    try:
        serialization.load_ssh_public_key(line)
        return False
    except (ValueError, TypeError, NotImplementedError, UnsupportedAlgorithm):
        return True


def main():
    folder = sys.argv[1]
    warnings.simplefilter("ignore")  # cryptography's notice that its DSA support is deprecated
    ecdsa_keys = {name: public_blob(ec.generate_private_key(curve)) for name, curve in CURVES.items()}
    cases = list(ecdsa_cases(ecdsa_keys))
    cases += integer_cases("rsa", public_blob(rsa.generate_private_key(65537, 2048)), ["e", "n"])
    cases += integer_cases("dsa", public_blob(dsa.generate_private_key(1024)), ["p", "q", "g", "y"])
    cases += ed25519_cases(public_blob(ed25519.Ed25519PrivateKey.generate()))
    for number, (kind, what, blob) in enumerate(cases):
        name = fields(blob)[0]
        line = name + b" " + base64.b64encode(blob) + b" mutation-" + str(number).encode() + b"\n"
        file = "%s-%02d.pub" % (kind, number)
        path = os.path.join(folder, file)
        with open(path, "wb") as out:
            out.write(line)
        print(json.dumps({"file": file, "what": what, "changed": what != "as written",
                          "keygen_refuses": keygen_refuses(path),
                          "cryptography_refuses": cryptography_refuses(line)}))


if __name__ == "__main__":
    main()
