"""Writes, one JSON object a line, what the `cryptography` package sees of every certificate of the
Debian CA bundle and of the x509 folders of cryptography-vectors: the DER bytes, the TBSCertificate
bytes (null when cryptography refuses the certificate), and the issuer and subject names (DER and
attribute type, ASN.1 type and value of every attribute)."""
import base64
import json
import os
import re
import sys
import warnings

import cryptography_vectors
from cryptography import x509

BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
warnings.simplefilter("ignore")


PEM = re.compile(rb"-----BEGIN ((?:X509 |TRUSTED )?CERTIFICATE)-----(.*?)-----END \1-----", re.S)


def pem_blocks(data):
    out = []
    for match in PEM.finditer(data):
        lines = [line.strip() for line in match.group(2).split(b"\n") if line.strip() and b":" not in line]
        try:
            out.append(base64.b64decode(b"".join(lines)))
        except Exception:
            pass
    return out


def name_info(name_bytes_fn, rdns_fn):
    try:
        rdns = [[[a.oid.dotted_string, a._type.value, (a.value if isinstance(a.value, bytes) else a.value.encode("utf-8", "surrogatepass")).hex()]
                 for a in rdn] for rdn in rdns_fn()]
        return name_bytes_fn().hex(), rdns
    except Exception:
        return None, None


def describe(path, index, der):
    record = {"file": path, "index": index, "der": der.hex(), "tbs": None}
    try:
        cert = x509.load_der_x509_certificate(der)
        record["tbs"] = cert.tbs_certificate_bytes.hex()
        record["issuer"], record["issuer_rdns"] = name_info(cert.issuer.public_bytes, lambda: cert.issuer.rdns)
        record["subject"], record["subject_rdns"] = name_info(cert.subject.public_bytes, lambda: cert.subject.rdns)
        try:
            record["signature_oid"] = cert.signature_algorithm_oid.dotted_string
        except Exception:
            pass
    except Exception:
        pass
    return record


def files():
    base = os.path.dirname(cryptography_vectors.__file__)
    yield "bundle", BUNDLE
    for folder in ("x509", "x509/custom", "x509/ed25519", "x509/PKITS_data/certs"):
        full = os.path.join(base, folder)
        for name in sorted(os.listdir(full)):
            path = os.path.join(full, name)
            # Revocation lists and a bare TBSCertificate are no certificates.
            if name.startswith("crl_") or name.endswith("tbs-precert.der"):
                continue
            if os.path.isfile(path) and name.endswith((".pem", ".der", ".crt")):
                yield folder + "/" + name, path


def main():
    out = sys.stdout
    for label, path in files():
        data = open(path, "rb").read()
        blocks = pem_blocks(data) if b"-----BEGIN" in data else [data]
        for i, der in enumerate(blocks):
            out.write(json.dumps(describe(label, i, der)) + "\n")


if __name__ == "__main__":
    main()
