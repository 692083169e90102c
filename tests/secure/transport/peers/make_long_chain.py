#!/usr/bin/env python3
"""Writes COUNT small certificates into one PEM file, in order: "Zibex Long 0001" issued by
"Zibex Long 0002", that one by "Zibex Long 0003" and so on, the last by a name none of them has.
All share one P-256 key and are signed by it, so the signatures do not chain: the file serves the
tests that put a received list in order by names.

usage: make_long_chain.py FILE COUNT
"""
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def name(number):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Zibex Long {0:04d}".format(number))])


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_long_chain.py FILE COUNT")
    path, count = sys.argv[1], int(sys.argv[2])
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    with open(path, "wb") as out:
        for number in range(1, count + 1):
            certificate = (x509.CertificateBuilder().subject_name(name(number)).issuer_name(name(number + 1))
                           .public_key(key.public_key()).serial_number(number)
                           .not_valid_before(now - datetime.timedelta(days=1))
                           .not_valid_after(now + datetime.timedelta(days=30))
                           .sign(key, hashes.SHA256()))
            out.write(certificate.public_bytes(serialization.Encoding.PEM))


if __name__ == "__main__":
    main()
