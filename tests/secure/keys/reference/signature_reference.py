"""Writes, one JSON object a line, certificates signed with each signature algorithm the
identifiers know: by the `cryptography` builder, and by `openssl x509 -req` for RSA, RSASSA-PSS
(salt 32, MGF1 with SHA-256) and ECDSA. Each line names the expected hash, padding and PSS fields."""
import datetime
import json
import os
import subprocess
import sys
import tempfile
import warnings

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, ec, ed25519, padding, rsa
from cryptography.x509.oid import NameOID

warnings.simplefilter("ignore")


def build(key, algorithm, **kwargs):
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "signature")])
    now = datetime.datetime(2024, 1, 1)
    builder = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
               .serial_number(1).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=1)))
    return builder.sign(key, algorithm, **kwargs).public_bytes(serialization.Encoding.DER)


def emit(label, der, hash_name, pad, pss=None):
    print(json.dumps({"label": label, "der": der.hex(), "hash": hash_name, "padding": pad, "pss": pss}))


def openssl(label, private_key, digest, sigopts, hash_name, pad, pss=None):
    with tempfile.TemporaryDirectory() as d:
        key, csr, crt = (os.path.join(d, n) for n in ("k.pem", "r.pem", "c.der"))
        with open(key, "wb") as f:
            f.write(private_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                              serialization.NoEncryption()))
        subprocess.run(["openssl", "req", "-new", "-key", key, "-out", csr, "-subj", "/CN=signature"],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "x509", "-req", "-in", csr, "-signkey", key, "-days", "1", digest,
                        *sum((["-sigopt", o] for o in sigopts), []), "-outform", "DER", "-out", crt],
                       check=True, capture_output=True)
        emit(label, open(crt, "rb").read(), hash_name, pad, pss)


def main():
    rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
    for h, name in ((hashes.SHA224(), "SHA224"), (hashes.SHA256(), "SHA256"),
                    (hashes.SHA384(), "SHA384"), (hashes.SHA512(), "SHA512")):
        emit("cryptography RSA " + name, build(rsa_key, h), name, "PKCS1Signature")
    emit("cryptography RSASSA-PSS", build(rsa_key, hashes.SHA256(), rsa_padding=padding.PSS(
        mgf=padding.MGF1(hashes.SHA256()), salt_length=32)), "SHA1", "PSS", ["SHA256", "SHA256", 32, 1])
    ec_key = ec.generate_private_key(ec.SECP256R1())
    for h, name in ((hashes.SHA256(), "SHA256"), (hashes.SHA384(), "SHA384"), (hashes.SHA512(), "SHA512")):
        emit("cryptography ECDSA " + name, build(ec_key, h), name, "Raw")
    dsa_key = dsa.generate_private_key(key_size=1024)
    emit("cryptography DSA SHA256", build(dsa_key, hashes.SHA256()), "SHA256", "Raw")
    emit("cryptography Ed25519", build(ed25519.Ed25519PrivateKey.generate(), None), "None", "Raw")
    # SHA-1 signatures: the cryptography builder no longer makes them.
    openssl("openssl RSA SHA1", rsa_key, "-sha1", [], "SHA1", "PKCS1Signature")
    openssl("openssl DSA SHA1", dsa_key, "-sha1", [], "SHA1", "Raw")
    openssl("openssl RSA SHA256", rsa_key, "-sha256", [], "SHA256", "PKCS1Signature")
    openssl("openssl RSASSA-PSS", rsa_key, "-sha256", ["rsa_padding_mode:pss", "rsa_pss_saltlen:32"],
            "SHA1", "PSS", ["SHA256", "SHA256", 32, 1])
    openssl("openssl ECDSA SHA384", ec.generate_private_key(ec.SECP384R1()), "-sha384", [], "SHA384", "Raw")


if __name__ == "__main__":
    main()
