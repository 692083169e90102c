#!/usr/bin/env python3
"""Adds two leaves whose revocation lists are named at a given address to a folder made by
make_tls_certs.py.

Usage: make_crl_point_leaves.py <folder> <prefix> <url> <points>
Writes <prefix>_forged.pem/.key: a leaf naming the folder's intermediate as its issuer but signed
by a key of its own, with <points> CRL distribution points and as many freshest-CRL points, all at
<url>/forged-<n>.crl; and <prefix>_valid.pem/.key: a leaf the intermediate signed, with <points>
distribution points at <url>/valid-<n>.crl. Both are valid for DNS localhost and IP 127.0.0.1.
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
    folder, prefix, url, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    path = lambda name: os.path.join(folder, name)
    with open(path("intermediate.pem"), "rb") as f:
        intermediate = x509.load_pem_x509_certificate(f.read())
    with open(path("intermediate.key"), "rb") as f:
        intermediate_key = serialization.load_pem_private_key(f.read(), None)
    now = datetime.datetime.now(datetime.timezone.utc)
    forger = ec.generate_private_key(ec.SECP256R1())
    for kind, signer in (("forged", forger), ("valid", intermediate_key)):
        key = ec.generate_private_key(ec.SECP256R1())
        points = [x509.DistributionPoint([x509.UniformResourceIdentifier("%s/%s-%d.crl" % (url, kind, n))],
                                         None, None, None) for n in range(count)]
        builder = (x509.CertificateBuilder()
                   .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")]))
                   .issuer_name(intermediate.subject).public_key(key.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(days=1))
                   .not_valid_after(now + datetime.timedelta(days=30))
                   .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                   .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost"),
                                                               x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                                  critical=False)
                   .add_extension(x509.CRLDistributionPoints(points), critical=False))
        if kind == "forged":
            builder = builder.add_extension(x509.FreshestCRL(points), critical=False)
        leaf = builder.sign(signer, hashes.SHA256())
        name = "%s_%s" % (prefix, kind)
        with open(path(name + ".pem"), "wb") as f:
            f.write(leaf.public_bytes(serialization.Encoding.PEM))
        with open(path(name + ".key"), "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))


if __name__ == "__main__":
    sys.exit(main())
