"""Writes, one JSON object a line, the extensions that `cryptography` reads from certificates: the
CA bundle, cryptography-vectors' x509 folders (top level and custom/) and certificates made here
with the `cryptography` builder and `openssl req` to cover every kind. Per certificate: its DER and,
per extension, the identifier, the critical flag and the typed fields, or "error" when cryptography
refuses them. With the argument "crl", the same for revocation lists (x509/custom/ and PKITS lists
and lists built here), with the extensions of every entry."""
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
                    "relative": None if p.relative_name is None else
                    [[a.oid.dotted_string, a.value if isinstance(a.value, str) else a.value.hex()] for a in p.relative_name],
                    "reasons": reasons(p.reasons), "issuer": names(p.crl_issuer)})
    return out


def serial_hex(n):
    return n.to_bytes((n.bit_length() + 8) // 8, "big", signed=True).hex().upper()


def fields(ext):
    v = ext.value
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
    if isinstance(v, (x509.CRLNumber, x509.DeltaCRLIndicator)):
        return {"number": serial_hex(v.crl_number)}
    if isinstance(v, x509.IssuingDistributionPoint):
        return {"full": names(v.full_name),
                "relative": None if v.relative_name is None else
                [[a.oid.dotted_string, a.value if isinstance(a.value, str) else a.value.hex()] for a in v.relative_name],
                "user": v.only_contains_user_certs, "ca": v.only_contains_ca_certs,
                "reasons": reasons(v.only_some_reasons), "indirect": v.indirect_crl,
                "attribute": v.only_contains_attribute_certs}
    if isinstance(v, x509.CRLReason):
        return {"reason": v.reason.value}
    if isinstance(v, x509.InvalidityDate):
        ts = v.invalidity_date.replace(tzinfo=datetime.timezone.utc)
        return {"seconds": int(ts.timestamp()),
                "berlin_minutes": int(ts.astimezone(BERLIN).utcoffset().total_seconds() // 60)}
    if isinstance(v, x509.CertificateIssuer):
        return {"names": names(v)}
    if isinstance(v, x509.UnrecognizedExtension):
        return {"raw": v.value.hex()}
    return {"type": type(v).__name__}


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


OPENSSL_EXTENSIONS = [
    ["basicConstraints=critical,CA:TRUE,pathlen:3", "keyUsage=critical,keyCertSign,cRLSign,digitalSignature",
     "subjectKeyIdentifier=hash", "authorityKeyIdentifier=keyid:always,issuer:always"],
    ["extendedKeyUsage=serverAuth,clientAuth,emailProtection,timeStamping,OCSPSigning,1.2.3.4.5",
     "subjectAltName=DNS:www.example.com,IP:10.1.2.3,IP:::1,email:a@example.com,URI:https://example.com/x,RID:1.2.3.4,"
     "dirName:dir_sect,otherName:1.3.6.1.4.1.311.20.2.3;UTF8:upn@example.com",
     "issuerAltName=DNS:issuer.example.com,URI:http://issuer.example"],
    ["crlDistributionPoints=URI:http://crl.example.com/a.crl,URI:ldap://ldap.example.com/cn=crl",
     "authorityInfoAccess=OCSP;URI:http://ocsp.example.com,caIssuers;URI:http://ca.example.com/ca.cer",
     "certificatePolicies=2.5.29.32.0,1.3.6.1.4.1.99.1", "keyUsage=nonRepudiation,keyAgreement,encipherOnly"],
    ["keyUsage=keyAgreement,decipherOnly,dataEncipherment,keyEncipherment", "basicConstraints=CA:FALSE",
     "subjectInfoAccess=caRepository;URI:http://repo.example.com", "nsComment=made by openssl"],
]


def openssl_made():
    """Certificates from `openssl req -x509` with extensions given on its command line."""
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        config = os.path.join(tmp, "req.cnf")
        with open(config, "w") as f:
            f.write("[req]\ndistinguished_name=dn\n[dn]\n[dir_sect]\nC=DE\nO=Zibex\nCN=Directory Name\n")
        for i, exts in enumerate(OPENSSL_EXTENSIONS):
            out = os.path.join(tmp, "c%d.der" % i)
            cmd = ["openssl", "req", "-x509", "-config", config, "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                   "-nodes", "-keyout", os.path.join(tmp, "k.pem"), "-subj", "/CN=openssl %d" % i, "-days", "30",
                   "-outform", "DER", "-out", out]
            for e in exts:
                cmd += ["-addext", e]
            subprocess.run(cmd, check=True, capture_output=True)
            yield open(out, "rb").read()


def describe_crl(label, der):
    record = {"file": label, "der": der.hex()}
    try:
        crl = x509.load_der_x509_crl(der)
        record["exts"] = [dict(oid=e.oid.dotted_string, critical=e.critical, **fields(e)) for e in crl.extensions]
        record["entries"] = [[dict(oid=e.oid.dotted_string, critical=e.critical, **fields(e)) for e in r.extensions]
                             for r in crl]
    except Exception as e:  # refused by cryptography
        record["error"] = type(e).__name__
    return record


def built_crls():
    key = ec.generate_private_key(ec.SECP256R1())
    issuer = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "CRL Authority")])
    other = x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "DE"), x509.NameAttribute(NameOID.COMMON_NAME, "Other CA")])
    now = datetime.datetime(2024, 3, 1)
    b = (x509.CertificateRevocationListBuilder().issuer_name(issuer).last_update(now)
         .next_update(now + datetime.timedelta(days=7))
         .add_extension(x509.CRLNumber(0x1234), False)
         .add_extension(x509.IssuingDistributionPoint(None, x509.RelativeDistinguishedName(
             [x509.NameAttribute(NameOID.COMMON_NAME, "part 1")]), False, False,
             frozenset([x509.ReasonFlags.superseded, x509.ReasonFlags.aa_compromise]), True, False), True)
         .add_extension(x509.FreshestCRL([x509.DistributionPoint([x509.UniformResourceIdentifier("http://d.example")],
                                                                 None, None, None)]), False))
    codes = list(x509.ReasonFlags)
    for i, reason in enumerate(codes):
        r = (x509.RevokedCertificateBuilder().serial_number(100 + i).revocation_date(now)
             .add_extension(x509.CRLReason(reason), False))
        if i % 2:
            r = r.add_extension(x509.InvalidityDate(datetime.datetime(2023, 7 + i % 5, 1, 12, 30)), False)
        if i % 3 == 0:
            r = r.add_extension(x509.CertificateIssuer([x509.DirectoryName(other), x509.DNSName("o.example")]), True)
        b = b.add_revoked_certificate(r.build())
    yield b.sign(key, hashes.SHA256()).public_bytes(__import__("cryptography.hazmat.primitives.serialization",
                                                                  fromlist=["Encoding"]).Encoding.DER)
    d = (x509.CertificateRevocationListBuilder().issuer_name(issuer).last_update(now)
         .next_update(now + datetime.timedelta(days=1))
         .add_extension(x509.CRLNumber(0x1235), False).add_extension(x509.DeltaCRLIndicator(0x1234), True)
         .add_extension(x509.IssuingDistributionPoint([x509.UniformResourceIdentifier("http://crl.example/a")], None,
                                                      True, False, None, False, False), True))
    yield d.sign(key, hashes.SHA256()).public_bytes(__import__("cryptography.hazmat.primitives.serialization",
                                                                  fromlist=["Encoding"]).Encoding.DER)


def main_crl():
    out = sys.stdout
    base = os.path.dirname(cryptography_vectors.__file__)
    custom = os.path.join(base, "x509/custom")
    pkits = os.path.join(base, "x509/PKITS_data/crls")
    sources = [("x509/custom/" + n, os.path.join(custom, n)) for n in sorted(os.listdir(custom)) if n.startswith("crl_")]
    sources += [("x509/PKITS_data/crls/" + n, os.path.join(pkits, n)) for n in sorted(os.listdir(pkits))]
    for label, path in sources:
        data = open(path, "rb").read()
        if b"-----BEGIN" in data:
            m = re.search(rb"-----BEGIN X509 CRL-----(.*?)-----END X509 CRL-----", data, re.S)
            data = base64.b64decode(b"".join(m.group(1).split()))
        out.write(json.dumps(describe_crl(label, data)) + "\n")
    for i, der in enumerate(built_crls()):
        out.write(json.dumps(describe_crl("built %d" % i, der)) + "\n")


def main():
    if sys.argv[1:] == ["crl"]:
        main_crl()
        return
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
    for i, der in enumerate(openssl_made()):
        out.write(json.dumps(describe("openssl", i, der)) + "\n")


if __name__ == "__main__":
    main()
