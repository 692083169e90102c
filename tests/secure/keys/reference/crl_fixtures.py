"""Makes certificates and revocation lists with the `cryptography` builders (and one list with
`openssl ca -gencrl`) in a folder and writes a JSON manifest to standard output: {"crls": {name:
{"file", "issuer" (DER hex), "this_update", "next_update" (Unix seconds or null)}}}. Certificates
are <name>.pem, lists <name>.crl (DER; openssl's is PEM). Argument: the folder."""
import datetime
import json
import os
import subprocess
import sys
import warnings

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID

warnings.simplefilter("ignore")
NOW = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
DAY = datetime.timedelta(days=1)
BASE_URL = "http://crl.example/ca.crl"
DELTA_URL = "http://crl.example/delta.crl"
REASONS_URL = "http://crl.example/reasons.crl"


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def uri_point(url, crl_issuer=None, reasons=None):
    return x509.DistributionPoint([x509.UniformResourceIdentifier(url)], None, reasons, crl_issuer)


def certificate(folder, file, subject, subject_key, issuer, issuer_key, serial, ca=False, crl_sign=True,
                points=None, freshest=None):
    b = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
         .public_key(subject_key.public_key()).serial_number(serial)
         .not_valid_before(NOW - DAY).not_valid_after(NOW + 30 * DAY)
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if ca:
        b = b.add_extension(x509.KeyUsage(True, False, False, False, False, True, crl_sign, False, False), critical=True)
    if points:
        b = b.add_extension(x509.CRLDistributionPoints(points), critical=False)
    if freshest:
        b = b.add_extension(x509.FreshestCRL(freshest), critical=False)
    cert = b.sign(issuer_key, hashes.SHA256())
    with open(os.path.join(folder, file + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    return cert


def crl(folder, file, issuer, issuer_key, entries, extensions=(), next_update=7, manifest=None, this_update=-1):
    b = x509.CertificateRevocationListBuilder().issuer_name(name(issuer)).last_update(NOW + this_update * DAY)
    if next_update is not None:
        b = b.next_update(NOW + next_update * DAY)
    for serial, entry_extensions in entries:
        r = x509.RevokedCertificateBuilder().serial_number(serial).revocation_date(NOW - DAY)
        for ext in entry_extensions:
            critical = isinstance(ext, x509.UnrecognizedExtension)
            r = r.add_extension(ext, critical=critical)
        b = b.add_revoked_certificate(r.build())
    for ext, critical in extensions:
        b = b.add_extension(ext, critical=critical)
    made = b.sign(issuer_key, hashes.SHA256())
    path = os.path.join(folder, file + ".crl")
    with open(path, "wb") as f:
        f.write(made.public_bytes(serialization.Encoding.DER))
    describe(manifest, file, path, made)
    return made


def describe(manifest, file, path, made):
    manifest["crls"][file] = {
        "file": path,
        "issuer": made.issuer.public_bytes().hex(),
        "this_update": int(made.last_update_utc.timestamp()),
        "next_update": int(made.next_update_utc.timestamp()) if made.next_update_utc else None,
    }


def reason(r):
    return x509.CRLReason(r)


def idp(full=None, user=False, ca=False, attr=False, indirect=False, reasons=None):
    return x509.IssuingDistributionPoint(
        full_name=[x509.UniformResourceIdentifier(full)] if full else None, relative_name=None,
        only_contains_user_certs=user, only_contains_ca_certs=ca, only_some_reasons=reasons,
        indirect_crl=indirect, only_contains_attribute_certs=attr)


# The reasons of ReasonFlags but keyCompromise.
OTHER_REASONS = frozenset([x509.ReasonFlags.ca_compromise, x509.ReasonFlags.affiliation_changed,
                           x509.ReasonFlags.superseded, x509.ReasonFlags.cessation_of_operation,
                           x509.ReasonFlags.certificate_hold, x509.ReasonFlags.privilege_withdrawn,
                           x509.ReasonFlags.aa_compromise])


def openssl_crl(folder, ca_key, manifest):
    """A list made by `openssl ca -gencrl` with a small configuration, revoking one certificate."""
    work = os.path.join(folder, "openssl-ca")
    os.makedirs(work)
    with open(os.path.join(work, "ca.key"), "wb") as f:
        f.write(ca_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                     serialization.NoEncryption()))
    config = """[ca]
default_ca = own
[own]
dir = %s
database = $dir/index.txt
certificate = $dir/../ca.pem
private_key = $dir/ca.key
default_md = sha256
default_crl_days = 5
crlnumber = $dir/crlnumber
""" % work
    open(os.path.join(work, "ca.cnf"), "w").write(config)
    open(os.path.join(work, "index.txt"), "w").write("")
    open(os.path.join(work, "crlnumber"), "w").write("1000\n")
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True, cwd=work)
    run("ca", "-config", "ca.cnf", "-revoke", "../revoked.pem", "-crl_reason", "keyCompromise")
    run("ca", "-config", "ca.cnf", "-gencrl", "-out", "../openssl.crl")
    path = os.path.join(folder, "openssl.crl")
    describe(manifest, "openssl", path, x509.load_pem_x509_crl(open(path, "rb").read()))


def many_serials(folder, ca_key, leaf_key, manifest):
    """A list of 300 entries whose serials run from 1 to 20 octets in no order (one listed twice,
    keyCompromise first), every third entry with a reason; certificates of serials it lists (the
    least, the greatest, one of 20 octets, 0x80, the one listed twice) and of two it does not
    (0x81 between listed ones, 0x8000 that no entry reaches). The manifest entry adds the entries'
    serials (upper-case hexadecimal of the INTEGER content) and reason codes (-1: none), in list
    order."""
    serials = [1, 0x7F, 0x80, 0x82, 0xFF, 0x100, 0x7FFF, 0x5000]
    serials += [int.from_bytes(bytes([(7 * n + k) % 251 + 1 for k in range(1 + n % 20)]), "big") % (1 << 159)
                for n in range(290)]
    serials += [(1 << 159) - 1]
    serials = sorted(set(serials), key=lambda v: (v * 2654435761) % 1000003)
    serials.append(0x5000)
    all_reasons = [x509.ReasonFlags.key_compromise, x509.ReasonFlags.superseded, x509.ReasonFlags.certificate_hold]
    entries = []
    for n, serial in enumerate(serials[:-1]):
        extensions = [reason(all_reasons[(n // 3) % 3])] if n % 3 == 0 else []
        if serial == 0x5000:
            extensions = [reason(x509.ReasonFlags.key_compromise)]
        entries.append((serial, extensions))
    entries.append((0x5000, [reason(x509.ReasonFlags.superseded)]))
    made = crl(folder, "many-serials", "Test CA", ca_key, entries, [(x509.CRLNumber(20), False)], manifest=manifest)
    codes = {x509.ReasonFlags.key_compromise: 1, x509.ReasonFlags.superseded: 4, x509.ReasonFlags.certificate_hold: 6}
    manifest["crls"]["many-serials"]["serials"] = [
        r.serial_number.to_bytes((r.serial_number.bit_length() + 8) // 8, "big").hex().upper() for r in made]
    reasons = []
    for r in made:
        try:
            reasons.append(codes[r.extensions.get_extension_for_class(x509.CRLReason).value.reason])
        except x509.ExtensionNotFound:
            reasons.append(-1)
    manifest["crls"]["many-serials"]["reasons"] = reasons
    for label, serial in [("least", 1), ("greatest", (1 << 159) - 1), ("high-bit", 0x80), ("twice", 0x5000),
                          ("between", 0x81), ("beyond", 0x8000)]:
        certificate(folder, "serial-" + label, label + ".example", leaf_key, "Test CA", ca_key, serial,
                    points=[uri_point(BASE_URL)])


def main():
    folder = sys.argv[1]
    manifest = {"crls": {}}
    ca_key, other_key, third_key, weak_key, leaf_key = key(), key(), key(), key(), key()
    certificate(folder, "ca", "Test CA", ca_key, "Test CA", ca_key, 1, ca=True)
    certificate(folder, "ca-no-crl-sign", "Test CA", ca_key, "Test CA", ca_key, 2, ca=True, crl_sign=False)
    certificate(folder, "other-ca", "Other CA", other_key, "Other CA", other_key, 3, ca=True)
    base_point = uri_point(BASE_URL)
    delta_point = uri_point(DELTA_URL)
    certificate(folder, "revoked", "revoked.example", leaf_key, "Test CA", ca_key, 0xABCDEF01, points=[base_point])
    certificate(folder, "good", "good.example", leaf_key, "Test CA", ca_key, 0x1234, points=[base_point])
    certificate(folder, "no-points", "no-points.example", leaf_key, "Test CA", ca_key, 0xABCDEF01)
    certificate(folder, "held", "held.example", leaf_key, "Test CA", ca_key, 0x5555, points=[base_point],
                freshest=[delta_point])
    # Not revoked, with a delta address.
    certificate(folder, "good-with-delta", "good-with-delta.example", leaf_key, "Test CA", ca_key, 0x1234,
                points=[base_point], freshest=[delta_point])
    # Its delta list is named at its base list's own address.
    certificate(folder, "delta-at-base", "delta-at-base.example", leaf_key, "Test CA", ca_key, 0x1234,
                points=[base_point], freshest=[base_point])
    # Test CA named as the issuer, another key signing; and a leaf of many distribution points.
    certificate(folder, "forged", "forged.example", leaf_key, "Test CA", other_key, 0x1234, points=[base_point],
                freshest=[delta_point])
    certificate(folder, "many-points", "many-points.example", leaf_key, "Test CA", ca_key, 0x1234,
                points=[uri_point("http://crl.example/many-%d.crl" % n) for n in range(10)])
    certificate(folder, "sub-ca", "Sub CA", leaf_key, "Test CA", ca_key, 0x7777, ca=True, points=[base_point])
    # A genuine leaf of Test CA (no authority) that signed a certificate of its own, which names
    # addresses of the signer's choosing.
    certificate(folder, "signer", "signer.example", third_key, "Test CA", ca_key, 0x9A9A, points=[base_point])
    certificate(folder, "under-leaf", "under-leaf.example", leaf_key, "signer.example", third_key, 0x1234,
                points=[uri_point("http://10.0.0.1:8080/internal.crl")],
                freshest=[uri_point("http://10.0.0.1:8080/internal-delta.crl")])
    certificate(folder, "ldap-only", "ldap.example", leaf_key, "Test CA", ca_key, 0x8888,
                points=[x509.DistributionPoint([x509.UniformResourceIdentifier("ldap://ldap.example/cn=CA")],
                                               None, None, None)])
    # Distribution points that leave the reasons of a list to other lists: two points, each with a
    # list limited to some reasons; one point limited to keyCompromise itself.
    certificate(folder, "two-points", "two-points.example", leaf_key, "Test CA", ca_key, 0x1234,
                points=[base_point, uri_point(REASONS_URL)])
    certificate(folder, "reasons-point", "reasons-point.example", leaf_key, "Test CA", ca_key, 0x1234,
                points=[uri_point(BASE_URL, reasons=frozenset([x509.ReasonFlags.key_compromise]))])
    # The same serial under another authority: an indirect list names that authority for it.
    certificate(folder, "via-indirect", "indirect.example", leaf_key, "Test CA", ca_key, 0x1234,
                points=[uri_point("http://other.example/indirect.crl", [x509.DirectoryName(name("Other CA"))])])

    number = lambda n: (x509.CRLNumber(n), False)
    crl(folder, "base", "Test CA", ca_key,
        [(0xABCDEF01, [reason(x509.ReasonFlags.key_compromise)]), (0x5555, [reason(x509.ReasonFlags.certificate_hold)])],
        [number(1)], manifest=manifest)
    crl(folder, "delta", "Test CA", ca_key, [(0x5555, [reason(x509.ReasonFlags.remove_from_crl)])],
        [number(2), (x509.DeltaCRLIndicator(1), True)], manifest=manifest)
    crl(folder, "delta-other-idp", "Test CA", ca_key, [], [number(3), (x509.DeltaCRLIndicator(1), True),
                                                            (idp(full=DELTA_URL), True)], manifest=manifest)
    aki = x509.AuthorityKeyIdentifier(b"\x01" * 20, None, None)
    crl(folder, "delta-other-aki", "Test CA", ca_key, [], [number(4), (x509.DeltaCRLIndicator(1), True), (aki, False)],
        manifest=manifest)
    own_aki = x509.AuthorityKeyIdentifier(b"\x02" * 20, None, None)
    crl(folder, "base-with-aki", "Test CA", ca_key, [], [number(7), (own_aki, False)], manifest=manifest)
    crl(folder, "delta-same-aki", "Test CA", ca_key, [], [number(8), (x509.DeltaCRLIndicator(7), True), (own_aki, False)],
        manifest=manifest)
    crl(folder, "stale", "Test CA", ca_key, [], [number(5)], next_update=-1, manifest=manifest)
    # A complete list numbered 128 revoking the held certificate for keyCompromise, and lists for its
    # delta address that release it (removeFromCRL): a delta of it (256 of 128); an older delta
    # replayed (127 of 5, "7F" against "0080" as text); a delta of a later base (300 of 200); one
    # numbered as the base (128 of 5); a complete list.
    removed = [(0x5555, [reason(x509.ReasonFlags.remove_from_crl)])]
    delta_of = lambda own, base: [number(own), (x509.DeltaCRLIndicator(base), True)]
    crl(folder, "base-128", "Test CA", ca_key, [(0x5555, [reason(x509.ReasonFlags.key_compromise)])], [number(128)],
        manifest=manifest)
    crl(folder, "delta-of-128", "Test CA", ca_key, removed, delta_of(256, 128), manifest=manifest)
    crl(folder, "delta-replayed", "Test CA", ca_key, removed, delta_of(127, 5), manifest=manifest)
    crl(folder, "delta-later-base", "Test CA", ca_key, removed, delta_of(300, 200), manifest=manifest)
    crl(folder, "delta-base-number", "Test CA", ca_key, removed, delta_of(128, 5), manifest=manifest)
    crl(folder, "complete-at-delta", "Test CA", ca_key, removed, [number(200)], manifest=manifest)
    # A delta of "base" under Test CA's name, another key signing.
    crl(folder, "delta-forged", "Test CA", other_key, removed, delta_of(2, 1), manifest=manifest)
    # Lists that may not decide revocation, each revoking 0xABCDEF01: out of date, not yet issued, with
    # an unknown critical extension of the list or of an entry (those of an entry are critical here).
    revoked = [(0xABCDEF01, [reason(x509.ReasonFlags.key_compromise)])]
    unknown = x509.UnrecognizedExtension(x509.ObjectIdentifier("1.2.3.4.5"), b"\x05\x00")
    crl(folder, "stale-revoking", "Test CA", ca_key, revoked, [number(9)], next_update=-1, this_update=-3,
        manifest=manifest)
    crl(folder, "future", "Test CA", ca_key, revoked, [number(10)], this_update=1, manifest=manifest)
    crl(folder, "unknown-critical", "Test CA", ca_key, revoked, [number(11), (unknown, True)], manifest=manifest)
    crl(folder, "unknown-noncritical", "Test CA", ca_key, revoked, [number(12), (unknown, False)], manifest=manifest)
    crl(folder, "unknown-critical-entry", "Test CA", ca_key, [(0xABCDEF01, [unknown])], [number(13)],
        manifest=manifest)
    crl(folder, "indirect", "Other CA", other_key,
        [(0x1234, [x509.CertificateIssuer([x509.DirectoryName(name("Third CA"))])]),
         (0xABCDEF01, [x509.CertificateIssuer([x509.DirectoryName(name("Test CA"))]),
                       reason(x509.ReasonFlags.superseded)]),
         (0x9999, [])],
        [(idp(indirect=True), True)], manifest=manifest)
    crl(folder, "idp-user", "Test CA", ca_key, [], [(idp(full=BASE_URL, user=True), True)], manifest=manifest)
    crl(folder, "idp-ca", "Test CA", ca_key, [], [(idp(full=BASE_URL, ca=True), True)], manifest=manifest)
    crl(folder, "idp-attr", "Test CA", ca_key, [], [(idp(attr=True), True)], manifest=manifest)
    crl(folder, "idp-full-match", "Test CA", ca_key, [], [(idp(full=BASE_URL.upper().replace("HTTP", "http")), True)],
        manifest=manifest)
    crl(folder, "idp-full-other", "Test CA", ca_key, [], [(idp(full="http://other.example/x.crl"), True)],
        manifest=manifest)
    # Test CA's own list, for the point that names Other CA as its lists' issuer.
    crl(folder, "idp-indirect-point", "Test CA", ca_key, [], [(idp(full="http://other.example/indirect.crl"), True)],
        manifest=manifest)
    crl(folder, "other-issuer", "Other CA", other_key, [], [], manifest=manifest)
    key_compromise = frozenset([x509.ReasonFlags.key_compromise])
    crl(folder, "some-reasons", "Test CA", ca_key, revoked, [number(14), (idp(reasons=key_compromise), True)],
        manifest=manifest)
    crl(folder, "other-reasons", "Test CA", ca_key, [], [number(15), (idp(reasons=OTHER_REASONS), True)],
        manifest=manifest)
    # Test CA's name, another key's signature, current for ten years.
    crl(folder, "forged-list", "Test CA", other_key, [], [number(16)], next_update=3650, manifest=manifest)
    crl(folder, "forged-with-delta", "Test CA", other_key, [],
        [number(17), (x509.FreshestCRL([uri_point("http://attacker.example/delta.crl")]), False)], manifest=manifest)
    many_serials(folder, ca_key, leaf_key, manifest)
    openssl_crl(folder, ca_key, manifest)
    sys.stdout.write(json.dumps(manifest) + "\n")


if __name__ == "__main__":
    main()
