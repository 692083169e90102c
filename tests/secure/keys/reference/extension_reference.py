"""Writes, one JSON object a line, the extensions that `cryptography` reads from certificates: the
CA bundle, cryptography-vectors' x509 folders (top level and custom/) and certificates made here
with the `cryptography` builder to cover every kind. Per certificate: its DER and, per extension,
the identifier, the critical flag and the typed fields, or "error" when cryptography refuses them."""
import base64
import datetime
import ipaddress
import json
import os
import re
import sys
import warnings
import zoneinfo

import cryptography_vectors
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID, AuthorityInformationAccessOID, ObjectIdentifier

warnings.simplefilter("ignore")
BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
PEM = re.compile(rb"-----BEGIN ((?:X509 |TRUSTED )?CERTIFICATE)-----(.*?)-----END \1-----", re.S)
# ReasonFlags in the order of their bits 1 to 8.
REASONS = ["keyCompromise", "cACompromise", "affiliationChanged", "superseded", "cessationOfOperation",
           "certificateHold", "privilegeWithdrawn", "aACompromise"]
BERLIN = zoneinfo.ZoneInfo("Europe/Berlin")  # the zone the tests set, for local times
HASHES = {"md5": 1, "sha1": 2, "sha224": 3, "sha256": 4, "sha384": 5, "sha512": 6}


def general_name(n):
    if isinstance(n, x509.DNSName):
        return ["DNSName", n.value.encode().hex()]
    if isinstance(n, x509.RFC822Name):
        return ["Rfc822Name", n.value.encode().hex()]
    if isinstance(n, x509.UniformResourceIdentifier):
        return ["URL", n.value.encode().hex()]
    if isinstance(n, x509.IPAddress):
        v = n.value
        return ["IPAddress", (v.packed if hasattr(v, "packed") else v.network_address.packed + v.netmask.packed).hex()]
    if isinstance(n, x509.RegisteredID):
        return ["RegisteredID", n.value.dotted_string.encode().hex()]
    if isinstance(n, x509.DirectoryName):
        return ["DirectoryName", n.value.public_bytes().hex()]
    if isinstance(n, x509.OtherName):
        return ["OtherName", n.type_id.dotted_string, n.value.hex()]
    return ["?", ""]


def names(seq):
    return None if seq is None else [general_name(n) for n in seq]


def reasons(flags):
    return None if flags is None else sorted(REASONS.index(r.value) for r in flags)


def points(value):
    out = []
    for p in value:
        out.append({"full": names(p.full_name),
                    "relative": None if p.relative_name is None else p.relative_name.rfc4514_string() and
                    [[a.oid.dotted_string, a.value if isinstance(a.value, str) else a.value.hex()] for a in p.relative_name],
                    "reasons": reasons(p.reasons), "issuer": names(p.crl_issuer)})
    return out


def serial_hex(n):
    return n.to_bytes((n.bit_length() + 8) // 8, "big", signed=True).hex().upper()


def fields(ext):
    v = ext.value
    t = type(v).__name__
    if isinstance(v, x509.BasicConstraints):
        return {"ca": v.ca, "path": v.path_length}
    if isinstance(v, x509.KeyUsage):
        return {"bits": [v.digital_signature, v.content_commitment, v.key_encipherment, v.data_encipherment,
                         v.key_agreement, v.key_cert_sign, v.crl_sign, v._encipher_only, v._decipher_only]}
    if isinstance(v, x509.ExtendedKeyUsage):
        return {"usages": [o.dotted_string for o in v]}
    if isinstance(v, x509.SubjectKeyIdentifier):
        return {"id": v.digest.hex()}
    if isinstance(v, x509.AuthorityKeyIdentifier):
        return {"id": None if v.key_identifier is None else v.key_identifier.hex(),
                "issuer": names(v.authority_cert_issuer),
                "serial": None if v.authority_cert_serial_number is None else serial_hex(v.authority_cert_serial_number)}
    if isinstance(v, (x509.SubjectAlternativeName, x509.IssuerAlternativeName)):
        return {"names": names(v)}
    if isinstance(v, x509.CertificatePolicies):
        out = []
        for p in v:
            qs = []
            for q in p.policy_qualifiers or []:
                if isinstance(q, str):
                    qs.append(["cps", q])
                else:
                    org = q.notice_reference.organization if q.notice_reference else None
                    qs.append(["notice", org or "", q.explicit_text or ""])
            out.append({"id": p.policy_identifier.dotted_string, "qualifiers": qs})
        return {"policies": out}
    if isinstance(v, (x509.CRLDistributionPoints, x509.FreshestCRL)):
        return {"points": points(v)}
    if isinstance(v, (x509.AuthorityInformationAccess, x509.SubjectInformationAccess)):
        return {"access": [[d.access_method.dotted_string, general_name(d.access_location)] for d in v]}
    if isinstance(v, x509.PrecertificateSignedCertificateTimestamps):
        out = []
        for s in v:
            ts = s.timestamp.replace(tzinfo=datetime.timezone.utc)
            out.append({"version": s.version.value, "log_id": s.log_id.hex(),
                        "ms": int(ts.timestamp() * 1000),
                        "berlin_minutes": int(ts.astimezone(BERLIN).utcoffset().total_seconds() // 60),
                        "hash": HASHES[s.signature_hash_algorithm.name],
                        "sig": s.signature_algorithm.value, "signature": s.signature.hex()})
        return {"scts": out}
    if isinstance(v, x509.UnrecognizedExtension):
        return {"raw": v.value.hex()}
    return {"type": t}


def describe(label, index, der):
    record = {"file": label, "index": index, "der": der.hex()}
    try:
        cert = x509.load_der_x509_certificate(der)
        record["exts"] = [dict(oid=e.oid.dotted_string, critical=e.critical, **fields(e)) for e in cert.extensions]
    except Exception as e:  # refused by cryptography
        record["error"] = type(e).__name__
    return record


def pem_blocks(data):
    out = []
    for match in PEM.finditer(data):
        lines = [line.strip() for line in match.group(2).split(b"\n") if line.strip() and b":" not in line]
        try:
            out.append(base64.b64decode(b"".join(lines)))
        except Exception:
            pass
    return out


def built():
    """Certificates covering every kind, each with a few extensions."""
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Kinds"), x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Zibex")])
    dn = x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "DE"), x509.NameAttribute(NameOID.COMMON_NAME, "CRL Issuer")])
    every_name = [x509.DNSName("a.example"), x509.RFC822Name("u@example.org"), x509.UniformResourceIdentifier("http://x.example/p"),
                  x509.IPAddress(ipaddress.ip_address("192.0.2.7")), x509.IPAddress(ipaddress.ip_address("2001:db8::1")),
                  x509.RegisteredID(ObjectIdentifier("1.2.3.4.5")), x509.DirectoryName(dn),
                  x509.OtherName(ObjectIdentifier("1.3.6.1.4.1.311.20.2.3"), bytes.fromhex("0c0475406578"))]
    sets = [
        [x509.BasicConstraints(ca=True, path_length=None)],
        [x509.BasicConstraints(ca=True, path_length=0)],
        [x509.BasicConstraints(ca=True, path_length=7)],
        [x509.BasicConstraints(ca=False, path_length=None)],
        [x509.KeyUsage(True, True, True, True, True, True, True, True, True)],
        [x509.KeyUsage(False, False, False, False, True, False, False, False, True)],
        [x509.KeyUsage(False, False, False, False, True, False, False, True, False)],
        [x509.KeyUsage(True, False, True, False, False, False, False, False, False)],
        [x509.KeyUsage(False, False, False, False, False, True, True, False, False)],
        [x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH,
                                ExtendedKeyUsageOID.CODE_SIGNING, ObjectIdentifier("1.2.3.4")])],
        [x509.SubjectKeyIdentifier(bytes(range(20)))],
        [x509.AuthorityKeyIdentifier(b"\x01\x02\x03", None, None)],
        [x509.AuthorityKeyIdentifier(b"\xaa" * 20, [x509.DirectoryName(dn)], 0x1234)],
        [x509.AuthorityKeyIdentifier(None, [x509.DirectoryName(dn), x509.UniformResourceIdentifier("http://ca.example")], 0x80)],
        [x509.SubjectAlternativeName(every_name)],
        [x509.IssuerAlternativeName(every_name[:4])],
        [x509.CRLDistributionPoints([x509.DistributionPoint([x509.UniformResourceIdentifier("http://crl.example/a.crl")], None, None, None)])],
        [x509.CRLDistributionPoints([x509.DistributionPoint(None, x509.RelativeDistinguishedName(
            [x509.NameAttribute(NameOID.COMMON_NAME, "Part 2")]), frozenset([x509.ReasonFlags.key_compromise,
                                                                            x509.ReasonFlags.aa_compromise]), [x509.DirectoryName(dn)])])],
        [x509.CRLDistributionPoints([x509.DistributionPoint([x509.UniformResourceIdentifier("ldap://l.example/cn=x"), x509.DirectoryName(dn)],
                                                            None, frozenset(x509.ReasonFlags(r) for r in REASONS), None),
                                     x509.DistributionPoint(None, None, None, [x509.DirectoryName(dn)])])],
        [x509.FreshestCRL([x509.DistributionPoint([x509.UniformResourceIdentifier("http://crl.example/delta.crl")], None, None, None)])],
        [x509.AuthorityInformationAccess([x509.AccessDescription(AuthorityInformationAccessOID.OCSP, x509.UniformResourceIdentifier("http://ocsp.example")),
                                          x509.AccessDescription(AuthorityInformationAccessOID.CA_ISSUERS, x509.UniformResourceIdentifier("http://ca.example/ca.der"))])],
        [x509.SubjectInformationAccess([x509.AccessDescription(ObjectIdentifier("1.3.6.1.5.5.7.48.5"), x509.UniformResourceIdentifier("http://repo.example")),
                                        x509.AccessDescription(ObjectIdentifier("1.3.6.1.5.5.7.48.5"), x509.DirectoryName(dn))])],
        [x509.CertificatePolicies([x509.PolicyInformation(ObjectIdentifier("2.5.29.32.0"), None)])],
        [x509.CertificatePolicies([x509.PolicyInformation(ObjectIdentifier("1.2.3.4"), ["http://cps.example/a"]),
                                   x509.PolicyInformation(ObjectIdentifier("2.23.140.1.2.1"), [
                                       x509.UserNotice(x509.NoticeReference("Org", [1, 2]), "Explicit"),
                                       x509.UserNotice(None, "Only text"), x509.UserNotice(None, None),
                                       "http://cps.example/b"])])],
        [x509.PolicyConstraints(require_explicit_policy=1, inhibit_policy_mapping=None)],
        [x509.InhibitAnyPolicy(3)],
        [x509.NameConstraints(permitted_subtrees=[x509.DNSName("example.com")], excluded_subtrees=None)],
        [x509.OCSPNoCheck()],
        [x509.UnrecognizedExtension(ObjectIdentifier("1.2.3.99"), b"\x04\x02\xab\xcd")],
        [x509.UnrecognizedExtension(ObjectIdentifier("2.5.29.33"), bytes.fromhex(
            "3014" + "3008" + "0603" + "2a0304" + "0601" + "2a" + "3008" + "0603" + "2a0305" + "0601" + "2b"))],
        [x509.UnrecognizedExtension(ObjectIdentifier("2.5.29.9"), bytes.fromhex(
            "301a3018060355040d3111130f446972204174747269627574652031"))],
    ]
    now = datetime.datetime(2024, 1, 1)
    for i, exts in enumerate(sets):
        b = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
             .serial_number(1000 + i).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=30)))
        for j, e in enumerate(exts):
            b = b.add_extension(e, critical=(i + j) % 3 == 0)
        from cryptography.hazmat.primitives.serialization import Encoding
        yield b.sign(key, hashes.SHA256()).public_bytes(Encoding.DER)


def main():
    out = sys.stdout
    base = os.path.dirname(cryptography_vectors.__file__)
    sources = [("bundle", BUNDLE)]
    for folder in ("x509", "x509/custom"):
        full = os.path.join(base, folder)
        for n in sorted(os.listdir(full)):
            path = os.path.join(full, n)
            if n.startswith("crl_") or n.endswith("tbs-precert.der") or not os.path.isfile(path):
                continue
            if n.endswith((".pem", ".der", ".crt")):
                sources.append((folder + "/" + n, path))
    for label, path in sources:
        data = open(path, "rb").read()
        blocks = pem_blocks(data) if b"-----BEGIN" in data else [data]
        for i, der in enumerate(blocks):
            out.write(json.dumps(describe(label, i, der)) + "\n")
    for i, der in enumerate(built()):
        out.write(json.dumps(describe("built", i, der)) + "\n")


if __name__ == "__main__":
    main()
