"""Peers' elliptic-curve and DSA key files damaged where only the structure, the padding or the
group shows it, and the peers' verdicts on them.

  damaged_block_fixtures.py <dir>

Writes into <dir>, for P-256, P-384, P-521 and secp256k1 keys made by `openssl genpkey`:
- PKCS #8 under PBES2 (AES-256-CBC), as written and with each ciphertext block in turn changed
  (one byte: CBC garbles that plaintext block and one bit of the next), and with one byte
  inserted into the ciphertext;
- the traditional SEC 1 form under the legacy PEM encryption (DEK-Info, AES-128-CBC), as written
  and with each ciphertext block in turn changed;
- the plain PKCS #8 and SEC 1 forms with an element of an unknown tag inside the SEQUENCE, and
  with bytes after it;
and DSA keys (openssl's traditional form, ssh-keygen's PEM), as written and with Q changed (its
lowest bits; P, G, Y and X as they were, so Y is still G^X mod P). One JSON line per file:

  file, password, what ("as written" or the damage), damaged (bool), openssl_refuses (bool:
  `openssl pkey -check` calls it invalid or cannot read it), cryptography_refuses (bool)
"""
import base64
import json
import os
import subprocess
import sys

from damaged_key_fixtures import cryptography_refuses, openssl_refuses, pem

PASSWORD = "Zx9-pass"
CURVES = ["P-256", "P-384", "P-521", "secp256k1"]


def run(*args):
    return subprocess.run(list(args), check=True, capture_output=True).stdout


def der_length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, body):
    return bytes([tag]) + der_length(len(body)) + body


def element(data, at=0):
    """(tag, content start, end) of the element at `at`."""
    length, header = data[at + 1], 2
    if length & 0x80:
        count = length & 0x7F
        length, header = int.from_bytes(data[at + 2:at + 2 + count], "big"), 2 + count
    return data[at], at + header, at + header + length


def elements(data):
    """The (tag, content start, end) of the elements inside the outer SEQUENCE."""
    _, start, end = element(data)
    out, p = [], start
    while p < end:
        out.append(element(data, p))
        p = out[-1][2]
    return out


def change_byte(data, at):
    data = bytearray(data)
    data[at] ^= 0x5A
    return bytes(data)


def pem_parts(text):
    """The header lines and the body of a PEM block."""
    lines = text.decode().splitlines()
    headers = [line for line in lines[1:-1] if ":" in line]
    body = base64.b64decode("".join(line for line in lines[1:-1] if ":" not in line and line.strip()))
    return headers, body


class Writer:
    def __init__(self, folder):
        self.folder = folder

    def add(self, name, data, password, what):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        print(json.dumps({"file": name, "password": password, "what": what, "damaged": what != "as written",
                          "openssl_refuses": openssl_refuses(path, password),
                          "cryptography_refuses": cryptography_refuses(data, password)}))


def ec_family(w, folder, curve):
    stem = curve.lower().replace("-", "")
    key = os.path.join(folder, stem + ".pem")
    run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + curve, "-out", key)

    # PKCS #8 under PBES2 with AES-256-CBC.
    encrypted = run("openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-passout", "pass:" + PASSWORD, "-in", key,
                    "-outform", "DER")
    algorithm, data = elements(encrypted)
    w.add(stem + ".p8enc.pem", pem("ENCRYPTED PRIVATE KEY", encrypted), PASSWORD, "as written")
    w.add(stem + ".p8enc.der", encrypted, PASSWORD, "as written")
    blocks = (data[2] - data[1]) // 16
    for block in range(blocks):
        damaged = change_byte(encrypted, data[1] + 16 * block + 5)
        w.add("%s.p8enc.block%d.pem" % (stem, block), pem("ENCRYPTED PRIVATE KEY", damaged), PASSWORD,
              "ciphertext block %d of %d" % (block, blocks))
    ciphertext = encrypted[data[1]:data[2]]
    inserted = ciphertext[:len(ciphertext) // 2] + b"\x42" + ciphertext[len(ciphertext) // 2:]
    _, outer_start, _ = element(encrypted)
    grown = tlv(0x30, encrypted[outer_start:algorithm[2]] + tlv(0x04, inserted))
    w.add(stem + ".p8enc.inserted.pem", pem("ENCRYPTED PRIVATE KEY", grown), PASSWORD, "a byte inserted")

    # The traditional form under the legacy PEM encryption.
    legacy = run("openssl", "ec", "-in", key, "-aes128", "-passout", "pass:" + PASSWORD)
    headers, body = pem_parts(legacy)
    assert any(line.startswith("DEK-Info: AES-128-CBC") for line in headers)
    header_text = "".join(line + "\n" for line in headers) + "\n"
    w.add(stem + ".legacy.pem", pem("EC PRIVATE KEY", body, header_text), PASSWORD, "as written")
    for block in range(len(body) // 16):
        w.add("%s.legacy.block%d.pem" % (stem, block), pem("EC PRIVATE KEY", change_byte(body, 16 * block + 5),
                                                            header_text),
              PASSWORD, "legacy ciphertext block %d of %d" % (block, len(body) // 16))

    # Plain forms with content the structure does not name, inside the SEQUENCE or after it.
    for form, label, der in (
            ("p8", "PRIVATE KEY", run("openssl", "pkcs8", "-topk8", "-nocrypt", "-in", key, "-outform", "DER")),
            ("sec1", "EC PRIVATE KEY", run("openssl", "ec", "-in", key, "-outform", "DER"))):
        _, start, end = element(der)
        w.add("%s.%s.pem" % (stem, form), pem(label, der), "", "as written")
        w.add("%s.%s.inner.pem" % (stem, form), pem(label, tlv(0x30, der[start:end] + tlv(0x85, b"\x01\x02"))), "",
              "an element of an unknown tag inside the SEQUENCE")
        w.add("%s.%s.after.pem" % (stem, form), pem(label, der + b"\x05\x00"), "", "bytes after the SEQUENCE")


def dsa_family(w, folder):
    params = os.path.join(folder, "dsa.params")
    run("openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048", "-pkeyopt",
        "dsa_paramgen_q_bits:256", "-out", params)
    key = os.path.join(folder, "dsa.pem")
    run("openssl", "genpkey", "-paramfile", params, "-out", key)
    ssh = os.path.join(folder, "ssh-dsa")
    run("ssh-keygen", "-q", "-t", "dsa", "-m", "PEM", "-N", "", "-f", ssh)
    for name, text in (("dsa.trad", run("openssl", "pkey", "-in", key, "-traditional")),
                       ("ssh-dsa", open(ssh, "rb").read())):
        _, der = pem_parts(text)
        # DSAPrivateKey: version, p, q, g, y, x.
        _, q_start, q_end = elements(der)[2]
        w.add(name + ".pem", pem("DSA PRIVATE KEY", der), "", "as written")
        w.add(name + ".q.pem", pem("DSA PRIVATE KEY", change_byte(der, q_end - 1)), "", "Q changed")


def main():
    folder = sys.argv[1]
    w = Writer(folder)
    for curve in CURVES:
        ec_family(w, folder, curve)
    dsa_family(w, folder)


if __name__ == "__main__":
    main()
