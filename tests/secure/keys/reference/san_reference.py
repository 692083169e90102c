"""Writes, one JSON object a line, the subject alternative names that `cryptography` reads from
the given certificates: the extension value's DER and, per name, its kind and value (hex)."""
import ipaddress
import json
import os
import sys
import warnings

import cryptography_vectors
from cryptography import x509
from cryptography.x509.oid import ExtensionOID

warnings.simplefilter("ignore")
base = os.path.join(os.path.dirname(cryptography_vectors.__file__), "x509")


def load(path):
    data = open(os.path.join(base, path), "rb").read()
    if b"-----BEGIN" in data:
        return x509.load_pem_x509_certificate(data)
    return x509.load_der_x509_certificate(data)


for path in sys.argv[1:]:
    cert = load(path)
    record = {"file": path, "names": None}
    ext = None
    for e in cert.extensions:
        if e.oid == ExtensionOID.SUBJECT_ALTERNATIVE_NAME:
            ext = e
    if ext is not None:
        names = []
        for n in ext.value:
            if isinstance(n, x509.DNSName):
                names.append(["DNSName", n.value.encode().hex()])
            elif isinstance(n, x509.RFC822Name):
                names.append(["Rfc822Name", n.value.encode().hex()])
            elif isinstance(n, x509.UniformResourceIdentifier):
                names.append(["URL", n.value.encode().hex()])
            elif isinstance(n, x509.IPAddress):
                names.append(["IPAddress", n.value.packed.hex() if hasattr(n.value, "packed") else n.value.network_address.packed.hex()])
            elif isinstance(n, x509.RegisteredID):
                names.append(["RegisteredID", n.value.dotted_string.encode().hex()])
            elif isinstance(n, x509.DirectoryName):
                names.append(["DirectoryName", n.value.public_bytes().hex()])
            elif isinstance(n, x509.OtherName):
                names.append(["OtherName", (n.type_id.dotted_string + "=").encode().hex() + n.value.hex()])
        record["names"] = names
    print(json.dumps(record))
