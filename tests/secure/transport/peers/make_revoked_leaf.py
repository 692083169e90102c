#!/usr/bin/env python3
"""Adds to a folder made by make_tls_certs.py a leaf the test intermediate has revoked.

Usage: make_revoked_leaf.py FOLDER
Writes revoked_leaf.pem/.key (P-256, localhost, with a CRL distribution point) and
intermediate_crl.der, the intermediate's CRL that lists the leaf.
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
    with open(os.path.join(folder, "intermediate.pem"), "rb") as f:
        issuer = x509.load_pem_x509_certificate(f.read())
    with open(os.path.join(folder, "intermediate.key"), "rb") as f:
        issuer_key = serialization.load_pem_private_key(f.read(), None)
    now = datetime.datetime.now(datetime.timezone.utc)
    key = ec.generate_private_key(ec.SECP256R1())
    serial = x509.random_serial_number()
    leaf = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Zibex Tests"),
                                     x509.NameAttribute(NameOID.COMMON_NAME, "localhost")]))
            .issuer_name(issuer.subject)
            .public_key(key.public_key())
            .serial_number(serial)
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost"),
                                                        x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                           critical=False)
            .add_extension(x509.CRLDistributionPoints([x509.DistributionPoint(
                [x509.UniformResourceIdentifier("http://crl.invalid/intermediate.crl")], None, None, None)]),
                           critical=False)
            .sign(issuer_key, hashes.SHA256()))
    with open(os.path.join(folder, "revoked_leaf.pem"), "wb") as f:
        f.write(leaf.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(folder, "revoked_leaf.key"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    revoked = (x509.RevokedCertificateBuilder().serial_number(serial)
               .revocation_date(now - datetime.timedelta(hours=1)).build())
    crl = (x509.CertificateRevocationListBuilder()
           .issuer_name(issuer.subject)
           .last_update(now - datetime.timedelta(hours=1))
           .next_update(now + datetime.timedelta(days=7))
           .add_revoked_certificate(revoked)
           .sign(issuer_key, hashes.SHA256()))
    with open(os.path.join(folder, "intermediate_crl.der"), "wb") as f:
        f.write(crl.public_bytes(serialization.Encoding.DER))


if __name__ == "__main__":
    main()
