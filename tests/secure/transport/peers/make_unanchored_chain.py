#!/usr/bin/env python3
"""Writes a client certificate below COUNT intermediates whose top one names an issuer nobody has, so
that the chain reaches no anchor while every link's signature holds.

usage: make_unanchored_chain.py FOLDER COUNT
Writes FOLDER/unanchored_leaf.pem and .key (clientAuth, P-256) and FOLDER/unanchored_chain.pem (the
intermediates, P-256 authorities, the leaf's issuer first).
"""
import datetime
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def build(subject, issuer, key, issuer_key, ca, serial):
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(key.public_key())
         .serial_number(serial).not_valid_before(NOW - DAY).not_valid_after(NOW + 30 * DAY)
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if ca:
        b = b.add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True)
    else:
        b = (b.add_extension(x509.KeyUsage(True, False, False, False, False, False, False, False, False), critical=True)
             .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), critical=False))
    return b.sign(issuer_key, hashes.SHA256())


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_unanchored_chain.py FOLDER COUNT")
    folder, count = sys.argv[1], int(sys.argv[2])
    keys = [ec.generate_private_key(ec.SECP256R1()) for _ in range(count + 2)]
    names = [name("Zibex Unanchored Client")] + [name("Zibex Unanchored CA %d" % n) for n in range(1, count + 2)]
    # keys[count + 1] and names[count + 1]: the top issuer, whose certificate is never written.
    certificates = [build(names[i], names[i + 1], keys[i], keys[i + 1], i > 0, i + 1) for i in range(count + 1)]
    pem = lambda c: c.public_bytes(serialization.Encoding.PEM)
    with open(os.path.join(folder, "unanchored_leaf.pem"), "wb") as f:
        f.write(pem(certificates[0]))
    with open(os.path.join(folder, "unanchored_leaf.key"), "wb") as f:
        f.write(keys[0].private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
    with open(os.path.join(folder, "unanchored_chain.pem"), "wb") as f:
        for certificate in certificates[1:]:
            f.write(pem(certificate))


if __name__ == "__main__":
    main()
