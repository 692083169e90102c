#!/usr/bin/env python3
"""Writes the independent values the algorithm-catalogue, curve and TLS-table tests compare with
into the folder given as argument ("key = value" records):

- catalogue_ciphers.txt: one encryption per symmetric algorithm with a seeded key, IV and text,
  by `cryptography` (AES, ChaCha20, Blowfish, CAST-128, 3DES in CBC) or pycryptodome (CTR of 3DES and
  Blowfish, the counter over the whole block as SSH counts);
- ssh_ciphers.txt: the names `ssh -Q cipher` lists;
- cipher_oids.txt: the identifiers in the DER of `openssl asn1parse -genstr OID:<name>`;
- hash_oids.txt: the `oid` attribute of pycryptodome's hash modules;
- ec_openssl.txt: `openssl ecparam -name <curve> -param_enc explicit -text` and the identifier in
  the DER of `openssl ecparam -name <curve> -outform DER`;
- ec_ecdsa.txt: the curve constants of PyPI `ecdsa` (Ed25519 for the x25519 row);
- tls_suites.txt, tls_groups.txt, tls_schemes.txt: the registry values tlslite-ng carries;
- openssl_suites.txt: `openssl ciphers -stdname -V` of every suite OpenSSL knows.
"""
import os
import random
import re
import subprocess
import sys

import ecdsa
from Crypto.Cipher import DES3, Blowfish
from Crypto.Hash import MD2, MD4, MD5, SHA1, SHA224, SHA256, SHA384, SHA512
from Crypto.Util import Counter
from cryptography.hazmat.decrepit.ciphers.algorithms import CAST5, TripleDES
from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish as CBlowfish
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from tlslite import constants

CURVES = ("secp160r1 secp160r2 secp160k1 secp192r1 secp192k1 secp224r1 secp224k1 secp256r1 secp256k1 "
          "secp384r1 secp521r1 sect163r1 sect163r2 sect163k1 sect193r1 sect193r2 sect233r1 sect233k1 "
          "sect239k1 sect283r1 sect283k1 sect409r1 sect409k1 sect571r1 sect571k1").split()
# OpenSSL's names of the two X9.62 curves.
OPENSSL_NAMES = {"secp192r1": "prime192v1", "secp256r1": "prime256v1"}


def records(path, rows):
    with open(path, "w", encoding="ascii") as out:
        for row in rows:
            for key, value in row.items():
                out.write(f"{key} = {value.hex() if isinstance(value, bytes) else value}\n")
            out.write("\n")


def run(*args):
    return subprocess.run(args, capture_output=True, check=True).stdout


def der_oid(der):
    """The dotted text of the first OBJECT IDENTIFIER in DER bytes."""
    at = der.index(6)
    length = der[at + 1]
    body = der[at + 2:at + 2 + length]
    arcs, value = [], 0
    for b in body:
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            arcs.append(value)
            value = 0
    first = min(arcs[0] // 40, 2)
    return ".".join(str(a) for a in [first, arcs[0] - 40 * first] + arcs[1:])


def hexnum(value):
    return "%X" % value


def cipher_rows(rng):
    data = lambda n: bytes(rng.getrandbits(8) for _ in range(n))
    rows = []

    def add(name, key_len, iv_len, encrypt):
        key, iv, text = data(key_len), data(iv_len), data(40)  # not a whole block: the frame's tail
        if name.endswith("cbc"):
            text = data(48)
        rows.append({"Name": name, "Key": key, "IV": iv, "Plaintext": text, "Ciphertext": encrypt(key, iv, text)})

    def crypt(algorithm, mode):
        return lambda key, iv, text: (lambda e: e.update(text) + e.finalize())(
            Cipher(algorithm(key), mode(iv)).encryptor())

    for bits in (256, 192, 128):
        add(f"aes{bits}-ctr", bits // 8, 16, crypt(algorithms.AES, modes.CTR))
    for bits in (256, 128):
        add(f"aes{bits}-gcm@openssh.com", bits // 8, 12,
            lambda key, iv, text: (lambda e: e.update(text) + e.finalize() + e.tag)(
                Cipher(algorithms.AES(key), modes.GCM(iv)).encryptor()))
    for bits in (256, 192, 128):
        add(f"aes{bits}-cbc", bits // 8, 16, crypt(algorithms.AES, modes.CBC))
    # ChaCha20 from block counter 0.
    add("chacha20-poly1305@openssh.com", 32, 12, lambda key, iv, text: (lambda e: e.update(text) + e.finalize())(
        Cipher(algorithms.ChaCha20(key, bytes(4) + iv), None).encryptor()))
    add("blowfish-ctr", 32, 8, lambda key, iv, text: Blowfish.new(
        key, Blowfish.MODE_CTR, counter=Counter.new(64, initial_value=int.from_bytes(iv, "big"))).encrypt(text))
    add("blowfish-cbc", 16, 8, crypt(CBlowfish, modes.CBC))
    add("cast128-cbc", 16, 8, crypt(CAST5, modes.CBC))
    add("3des-ctr", 24, 8, lambda key, iv, text: DES3.new(
        key, DES3.MODE_CTR, counter=Counter.new(64, initial_value=int.from_bytes(iv, "big"))).encrypt(text))
    add("3des-cbc", 24, 8, crypt(TripleDES, modes.CBC))
    return rows


def openssl_curve(name):
    text = run("openssl", "ecparam", "-name", OPENSSL_NAMES.get(name, name), "-param_enc", "explicit", "-text",
               "-noout").decode()
    fields, current = {}, None
    for line in text.splitlines():
        m = re.match(r"^(Prime|Polynomial|A|B|Generator \(uncompressed\)|Order|Cofactor|Seed):\s*(.*)$", line)
        if m:
            current = m.group(1)
            fields[current] = m.group(2).strip()
        elif line.startswith("    ") and current:
            fields[current] += line.strip()

    def number(value):
        small = re.match(r"^(\d+) \(0x[0-9a-f]+\)", value)
        return int(small.group(1)) if small else int(value.replace(":", ""), 16)

    point = bytes.fromhex(fields["Generator (uncompressed)"].replace(":", ""))
    half = (len(point) - 1) // 2
    der = run("openssl", "ecparam", "-name", OPENSSL_NAMES.get(name, name), "-outform", "DER")
    return {"Name": name, "P": hexnum(number(fields.get("Prime") or fields["Polynomial"])),
            "A": hexnum(number(fields["A"])), "B": hexnum(number(fields["B"])),
            "Gx": hexnum(int.from_bytes(point[1:1 + half], "big")), "Gy": hexnum(int.from_bytes(point[1 + half:], "big")),
            "N": hexnum(number(fields["Order"])), "OID": der_oid(der)}


def ecdsa_curves():
    ours = {"NIST192p": "secp192r1", "NIST224p": "secp224r1", "NIST256p": "secp256r1", "NIST384p": "secp384r1",
            "NIST521p": "secp521r1", "SECP256k1": "secp256k1", "SECP160r1": "secp160r1", "Ed25519": "x25519"}
    rows = []
    for curve in ecdsa.curves.curves:
        if curve.name not in ours:
            continue
        g = curve.generator
        row = {"Name": ours[curve.name], "P": hexnum(curve.curve.p()), "Gx": hexnum(g.x()), "Gy": hexnum(g.y()),
               "N": hexnum(curve.order), "OID": ".".join(str(a) for a in curve.oid)}
        if curve.name != "Ed25519":
            row.update({"A": hexnum(curve.curve.a() % curve.curve.p()), "B": hexnum(curve.curve.b())})
        rows.append(row)
    return rows


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    records(os.path.join(folder, "catalogue_ciphers.txt"), cipher_rows(random.Random(49)))

    with open(os.path.join(folder, "ssh_ciphers.txt"), "w", encoding="ascii") as out:
        out.write(run("ssh", "-Q", "cipher").decode())

    records(os.path.join(folder, "cipher_oids.txt"),
            [{"Name": name, "OID": der_oid(run("openssl", "asn1parse", "-genstr", f"OID:{name}", "-noout", "-out",
                                                "/dev/stdout"))}
             for name in ("aes-128-cbc", "aes-192-cbc", "aes-256-cbc", "des-ede3-cbc")])

    records(os.path.join(folder, "hash_oids.txt"),
            [{"Name": name, "OID": module.new().oid} for name, module in
             (("SHA1", SHA1), ("SHA256", SHA256), ("SHA512", SHA512), ("SHA224", SHA224), ("SHA384", SHA384),
              ("MD5", MD5), ("MD4", MD4), ("MD2", MD2))])

    records(os.path.join(folder, "ec_openssl.txt"), [openssl_curve(name) for name in CURVES])
    records(os.path.join(folder, "ec_ecdsa.txt"), ecdsa_curves())

    records(os.path.join(folder, "tls_suites.txt"),
            [{"Name": name, "Code": code} for code, name in sorted(constants.CipherSuite.ietfNames.items())])
    records(os.path.join(folder, "tls_groups.txt"),
            [{"Name": name, "Code": value} for name, value in vars(constants.GroupName).items()
             if isinstance(value, int) and not name.startswith("_")])
    records(os.path.join(folder, "tls_schemes.txt"),
            [{"Name": name, "Code": value[0] * 256 + value[1]} for name, value in vars(constants.SignatureScheme).items()
             if isinstance(value, tuple) and len(value) == 2 and all(isinstance(v, int) for v in value)])

    rows = []
    listing = run("openssl", "ciphers", "-stdname", "-V", "ALL:COMPLEMENTOFALL:@SECLEVEL=0").decode()
    for line in listing.splitlines():
        m = re.match(r"^\s*0x([0-9A-F]{2}),0x([0-9A-F]{2}) - (\S+)", line)
        if m:
            rows.append({"Name": m.group(3), "Code": int(m.group(1) + m.group(2), 16)})
    records(os.path.join(folder, "openssl_suites.txt"), rows)


if __name__ == "__main__":
    main()
