#!/usr/bin/env python3
"""Handshake signature reference on the cryptography package (and openssl for RSASSA-PSS keys).

keys FOLDER   writes NAME.der (certificate) and NAME.key (private key, PEM) for every signer kind.
run JOBS      reads a JSON list of jobs and prints one JSON object per job:
  {"op": "content", "mode": M, "data": HEX, "hash": H}       -> {"content": HEX}
  {"op": "verify", "code": C, "cert": PATH, "mode": M, "data": HEX, "hash": H, "sig": HEX} -> {"ok": bool}
  {"op": "sign", "code": C, "key": PATH, "mode": M, "data": HEX, "hash": H} -> {"sig": HEX}
  (a "salt" field gives a PSS signature another salt length)
Modes: "plain" signs data as given; "tls13-server" / "tls13-client" sign 64 spaces, the context
string, a zero byte and the hash H ("sha256" or "sha384") of data (the transcript).
PSS signatures use MGF1 with the scheme's hash and a salt as long as the hash, and are checked
with exactly that salt length.
"""
import datetime
import hashlib
import json
import os
import subprocess
import sys

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, ec, ed25519, padding, rsa
from cryptography.x509.oid import NameOID

HASHES = {0x04: hashes.SHA256, 0x05: hashes.SHA384, 0x06: hashes.SHA512, 0x02: hashes.SHA1}


def scheme(code):
    """(kind, hash class) of a TLS signature scheme code."""
    if code == 0x0807:
        return "ed25519", None
    if code in (0x0804, 0x0809):
        return "pss", hashes.SHA256
    if code in (0x0805, 0x080A):
        return "pss", hashes.SHA384
    if code in (0x0806, 0x080B):
        return "pss", hashes.SHA512
    kind = {0x01: "pkcs1", 0x03: "ecdsa"}[code & 0xFF]
    return kind, HASHES[code >> 8]


def content(job):
    data = bytes.fromhex(job["data"])
    mode = job["mode"]
    if mode == "plain":
        return data
    side = "server" if mode == "tls13-server" else "client"
    digest = hashlib.new(job["hash"], data).digest()
    return b" " * 64 + f"TLS 1.3, {side} CertificateVerify".encode() + b"\0" + digest


def pad(hash_class, salt=None):
    return padding.PSS(mgf=padding.MGF1(hash_class()), salt_length=hash_class.digest_size if salt is None else salt)


def verify(job):
    cert = x509.load_der_x509_certificate(open(job["cert"], "rb").read())
    key = cert.public_key()
    kind, h = scheme(job["code"])
    data, sig = content(job), bytes.fromhex(job["sig"])
    try:
        if kind == "ed25519":
            key.verify(sig, data)
        elif kind == "pss":
            key.verify(sig, data, pad(h), h())
        elif kind == "pkcs1":
            key.verify(sig, data, padding.PKCS1v15(), h())
        else:
            key.verify(sig, data, ec.ECDSA(h()))
        return True
    except (InvalidSignature, TypeError, ValueError):
        return False


def sign(job):
    key = serialization.load_pem_private_key(open(job["key"], "rb").read(), None)
    kind, h = scheme(job["code"])
    data = content(job)
    if kind == "ed25519":
        return key.sign(data)
    if kind == "pss":
        return key.sign(data, pad(h, job.get("salt")), h())
    if kind == "pkcs1":
        return key.sign(data, padding.PKCS1v15(), h())
    return key.sign(data, ec.ECDSA(h()))


def certificate(name, key, folder):
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name + ".signing.test")])
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(days=1))
               .not_valid_after(now + datetime.timedelta(days=30)))
    algorithm = None if isinstance(key, ed25519.Ed25519PrivateKey) else hashes.SHA256()
    cert = builder.sign(key, algorithm)
    open(os.path.join(folder, name + ".der"), "wb").write(cert.public_bytes(serialization.Encoding.DER))
    fmt = (serialization.PrivateFormat.TraditionalOpenSSL if isinstance(key, rsa.RSAPrivateKey)
           else serialization.PrivateFormat.PKCS8)
    open(os.path.join(folder, name + ".key"), "wb").write(
        key.private_bytes(serialization.Encoding.PEM, fmt, serialization.NoEncryption()))


def make_keys(folder):
    certificate("rsa", rsa.generate_private_key(65537, 2048), folder)
    certificate("p256", ec.generate_private_key(ec.SECP256R1()), folder)
    certificate("p384", ec.generate_private_key(ec.SECP384R1()), folder)
    certificate("p521", ec.generate_private_key(ec.SECP521R1()), folder)
    certificate("k256", ec.generate_private_key(ec.SECP256K1()), folder)
    certificate("ed25519", ed25519.Ed25519PrivateKey.generate(), folder)
    certificate("dsa", dsa.generate_private_key(2048), folder)
    # An RSASSA-PSS subject key: the builder has no such key, so openssl makes it; the private key
    # is written as PKCS #1 (the same RSAPrivateKey under the plain label).
    pss_key, pss_pem = os.path.join(folder, "pss.pkcs8"), os.path.join(folder, "pss.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA-PSS", "-pkeyopt", "rsa_keygen_bits:2048",
                    "-out", pss_key], check=True, capture_output=True)
    subprocess.run(["openssl", "req", "-x509", "-key", pss_key, "-out", pss_pem, "-days", "30",
                    "-subj", "/CN=pss.signing.test"], check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-in", pss_pem, "-outform", "DER", "-out",
                    os.path.join(folder, "pss.der")], check=True, capture_output=True)
    loaded = serialization.load_pem_private_key(open(pss_key, "rb").read(), None)
    numbers = loaded.private_numbers()
    plain = rsa.RSAPrivateNumbers(numbers.p, numbers.q, numbers.d, numbers.dmp1, numbers.dmq1, numbers.iqmp,
                                  numbers.public_numbers).private_key()
    open(os.path.join(folder, "pss.key"), "wb").write(plain.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
        serialization.NoEncryption()))


def run(path):
    for job in json.load(open(path)):
        if job["op"] == "content":
            print(json.dumps({"content": content(job).hex()}))
        elif job["op"] == "verify":
            print(json.dumps({"ok": verify(job)}))
        else:
            print(json.dumps({"sig": sign(job).hex()}))


if __name__ == "__main__":
    if sys.argv[1] == "keys":
        make_keys(sys.argv[2])
    else:
        run(sys.argv[2])
