#!/usr/bin/env python3
"""Adds leaves whose revocation lists are named at a given address to a folder made by
make_tls_certs.py.

Usage: make_crl_point_leaves.py <folder> <prefix> <url> <points>
Writes, each as <prefix>_<kind>.pem/.key, a leaf with <points> CRL distribution points at
<url>/<kind>-<n>.crl, valid for DNS localhost and IP 127.0.0.1:
- forged: naming the folder's intermediate as its issuer but signed by a key of its own, with as
  many freshest-CRL points;
- valid: signed by the intermediate;
- expired: signed by the intermediate, past its notAfter;
- under-leaf: signed by <prefix>_signer.pem, a genuine leaf of the intermediate (signer.example, no
  authority, key usage digitalSignature, serverAuth) whose own points are <url>/signer-<n>.crl;
  <prefix>_under-leaf_chain.pem holds the signer and the intermediate, as a server sends them.
"""
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def points(url, kind, count):
    return [x509.DistributionPoint([x509.UniformResourceIdentifier("%s/%s-%d.crl" % (url, kind, n))], None, None, None)
            for n in range(count)]


def leaf_builder(subject, hosts, issuer, key, not_before, not_after, crl_points):
    names = [x509.DNSName(h) for h in hosts] + [x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]
    return (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
            .issuer_name(issuer).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(not_before).not_valid_after(not_after)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.SubjectAlternativeName(names), critical=False)
            .add_extension(x509.CRLDistributionPoints(crl_points), critical=False))


def write(folder, name, certificates, key=None):
    with open(os.path.join(folder, name + ".pem"), "wb") as f:
        for certificate in certificates:
            f.write(certificate.public_bytes(serialization.Encoding.PEM))
    if key is not None:
        with open(os.path.join(folder, name + ".key"), "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))


def main():
    folder, prefix, url, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    path = lambda name: os.path.join(folder, name)
    with open(path("intermediate.pem"), "rb") as f:
        intermediate = x509.load_pem_x509_certificate(f.read())
    with open(path("intermediate.key"), "rb") as f:
        intermediate_key = serialization.load_pem_private_key(f.read(), None)
    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)
    current = (now - day, now + 30 * day)
    forger = ec.generate_private_key(ec.SECP256R1())

    signer_key = ec.generate_private_key(ec.SECP256R1())
    signer = (leaf_builder("signer.example", ["signer.example"], intermediate.subject, signer_key, *current,
                           points(url, "signer", count))
              .add_extension(x509.KeyUsage(True, False, False, False, False, False, False, False, False), critical=True)
              .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
              .sign(intermediate_key, hashes.SHA256()))
    write(folder, prefix + "_signer", [signer], signer_key)
    write(folder, prefix + "_under-leaf_chain", [signer, intermediate])

    for kind, issuer, signing_key, validity in (("forged", intermediate.subject, forger, current),
                                                 ("valid", intermediate.subject, intermediate_key, current),
                                                 ("expired", intermediate.subject, intermediate_key,
                                                  (now - 30 * day, now - day)),
                                                 ("under-leaf", signer.subject, signer_key, current)):
        key = ec.generate_private_key(ec.SECP256R1())
        crl_points = points(url, kind, count)
        builder = leaf_builder("localhost", ["localhost"], issuer, key, *validity, crl_points)
        if kind == "forged":
            builder = builder.add_extension(x509.FreshestCRL(crl_points), critical=False)
        write(folder, "%s_%s" % (prefix, kind), [builder.sign(signing_key, hashes.SHA256())], key)


if __name__ == "__main__":
    sys.exit(main())
