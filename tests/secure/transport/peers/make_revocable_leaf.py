#!/usr/bin/env python3
"""Adds a leaf with a CRL distribution point to a folder made by make_tls_certs.py, two lists
signed by the folder's intermediate (one revoking the leaf, one revoking nothing) and one under the
intermediate's name signed by another key.

Usage: make_revocable_leaf.py <folder>
Writes revocable.pem/.der/.key (DNS localhost, IP 127.0.0.1, issued by the intermediate, its
distribution point http://127.0.0.1:9/revocable.crl, where nothing listens), revoked.crl,
clean.crl and forged.crl (DER).
"""
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def main():
    folder = sys.argv[1]
    path = lambda name: os.path.join(folder, name)
    with open(path("intermediate.pem"), "rb") as f:
        issuer = x509.load_pem_x509_certificate(f.read())
    with open(path("intermediate.key"), "rb") as f:
        issuer_key = serialization.load_pem_private_key(f.read(), None)
    now = datetime.datetime.now(datetime.timezone.utc)
    key = ec.generate_private_key(ec.SECP256R1())
    serial = x509.random_serial_number()
    point = x509.DistributionPoint([x509.UniformResourceIdentifier("http://127.0.0.1:9/revocable.crl")],
                                   None, None, None)
    leaf = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")]))
            .issuer_name(issuer.subject).public_key(key.public_key()).serial_number(serial)
            .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost"),
                                                        x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                           critical=False)
            .add_extension(x509.CRLDistributionPoints([point]), critical=False)
            .sign(issuer_key, hashes.SHA256()))
    with open(path("revocable.pem"), "wb") as f:
        f.write(leaf.public_bytes(serialization.Encoding.PEM))
    with open(path("revocable.der"), "wb") as f:
        f.write(leaf.public_bytes(serialization.Encoding.DER))
    with open(path("revocable.key"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    for name, revoked, signer in (("revoked.crl", [serial], issuer_key), ("clean.crl", [], issuer_key),
                                  ("forged.crl", [], ec.generate_private_key(ec.SECP256R1()))):
        builder = (x509.CertificateRevocationListBuilder().issuer_name(issuer.subject)
                   .last_update(now - datetime.timedelta(hours=1)).next_update(now + datetime.timedelta(days=1)))
        for number in revoked:
            builder = builder.add_revoked_certificate(
                x509.RevokedCertificateBuilder().serial_number(number).revocation_date(now).build())
        with open(path(name), "wb") as f:
            f.write(builder.sign(signer, hashes.SHA256()).public_bytes(serialization.Encoding.DER))


if __name__ == "__main__":
    sys.exit(main())
