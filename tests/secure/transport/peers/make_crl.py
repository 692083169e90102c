"""Writes a DER revocation list, signed by a new P-256 key, revoking the serial numbers given.

Usage: make_crl.py <out.der> <serial>...
"""
import datetime
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.serialization import Encoding
from cryptography.x509.oid import NameOID

key = ec.generate_private_key(ec.SECP256R1())
now = datetime.datetime.now(datetime.timezone.utc)
builder = (x509.CertificateRevocationListBuilder()
           .issuer_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "test ca")]))
           .last_update(now).next_update(now + datetime.timedelta(days=1)))
for serial in sys.argv[2:]:
    builder = builder.add_revoked_certificate(
        x509.RevokedCertificateBuilder().serial_number(int(serial)).revocation_date(now).build())
with open(sys.argv[1], "wb") as out:
    out.write(builder.sign(key, hashes.SHA256()).public_bytes(Encoding.DER))
