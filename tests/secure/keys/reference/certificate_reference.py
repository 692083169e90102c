"""What `cryptography` reads of certificates, one JSON object a line: the name texts the certificate
object shows, validity (Unix seconds, UTC), serial (DER content, upper-case hexadecimal), signature
hash and padding, and the SHA-1 and SHA-256 fingerprints. Arguments: PEM or DER files; without them
the Debian CA bundle."""
import json
import sys
import warnings

from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding

warnings.simplefilter("ignore")
PREFERRED = ("2.5.4.3", "2.5.4.11", "2.5.4.10", "1.2.840.113549.1.9.1")


def name_text(name):
    attrs = [a for rdn in name.rdns for a in rdn]
    if not attrs:
        return ""
    for oid in PREFERRED:
        for a in attrs:
            if a.oid.dotted_string == oid:
                return a.value
    return attrs[0].value


def serial_hex(n):
    length = (n.bit_length() + 8) // 8 if n >= 0 else ((-n - 1).bit_length() + 8) // 8
    return n.to_bytes(max(length, 1), "big", signed=True).hex().upper()


def describe(cert):
    params = cert.signature_algorithm_parameters
    pss = isinstance(params, padding.PSS)
    h = cert.signature_hash_algorithm
    return {
        "der": cert.public_bytes(__import__("cryptography.hazmat.primitives.serialization", fromlist=["x"]).Encoding.DER).hex(),
        "subject_text": name_text(cert.subject),
        "issuer_text": name_text(cert.issuer),
        "not_before": int(cert.not_valid_before_utc.timestamp()),
        "not_after": int(cert.not_valid_after_utc.timestamp()),
        "serial": serial_hex(cert.serial_number),
        "hash": h.name if h is not None else "",
        "pss": pss,
        "sha1": cert.fingerprint(hashes.SHA1()).hex(),
        "sha256": cert.fingerprint(hashes.SHA256()).hex(),
        "extensions": [[e.oid.dotted_string, e.critical] for e in cert.extensions],
        "self_issued": cert.subject.public_bytes() == cert.issuer.public_bytes(),
    }


def main():
    paths = sys.argv[1:] or ["/etc/ssl/certs/ca-certificates.crt"]
    for path in paths:
        data = open(path, "rb").read()
        certs = x509.load_pem_x509_certificates(data) if b"-----BEGIN" in data else [x509.load_der_x509_certificate(data)]
        for cert in certs:
            sys.stdout.write(json.dumps(describe(cert)) + "\n")


if __name__ == "__main__":
    main()
