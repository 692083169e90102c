#!/usr/bin/env python3
"""Adds to a folder made by make_tls_certs.py the chains of the server-certificate table: name
constraints (critical or not; DNS names, with a trailing dot too, IP addresses, directory names),
an intermediate that is no authority, and leaves with an extension repeated or unknown and critical.

Names in forms DER forbids (an empty RDN, strings in BER's constructed form) sit below
authorities whose name constraints exclude them.

Usage: make_certificate_cases.py FOLDER
For every case NAME it writes NAME.pem and NAME.key (the leaf, for localhost, 127.0.0.1 and ::1 but
where a case names other names) and
NAME_issuer.pem (the intermediate below the test root "ca" that signed it).
"""
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import NameOID

NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)
FOLDER = ""
LOCAL = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
         x509.IPAddress(ipaddress.ip_address("::1"))]
PLACEHOLDER = bytes.fromhex("0603551d7f")  # 2.5.29.127, the length of a 2.5.29.x identifier


def name(cn, org="Zibex Tests"):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, org), x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def write(file, data):
    with open(os.path.join(FOLDER, file), "wb") as f:
        f.write(data)


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def builder(subject, issuer, key, ca):
    return (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(NOW - DAY).not_valid_after(NOW + 30 * DAY)
            .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(not ca, False, False, False, False, ca, ca, False, False), critical=True))


def intermediate(cn, root, root_key, extra=(), ca=True):
    key = rsa.generate_private_key(65537, 2048)
    b = builder(name(cn), root.subject, key, ca)
    for extension, critical in extra:
        b = b.add_extension(extension, critical=critical)
    return b.sign(root_key, hashes.SHA256()), key


def resigned(cert, key, old, new):
    """cert with bytes old of its signed part made new (same length), signed again (RSA, SHA-256)."""
    tbs = cert.tbs_certificate_bytes.replace(old, new)
    signature = key.sign(tbs, padding.PKCS1v15(), hashes.SHA256())
    der = cert.public_bytes(serialization.Encoding.DER)
    return x509.load_der_x509_certificate(der.replace(cert.tbs_certificate_bytes, tbs).replace(cert.signature, signature))


def tlv(tag, content):
    size = len(content)
    head = bytes([size]) if size < 0x80 else bytes([0x80 | ((size.bit_length() + 7) // 8)]) + size.to_bytes(
        (size.bit_length() + 7) // 8, "big")
    return bytes([tag]) + head + content


def elements(data):
    """The top-level elements of a content, each whole."""
    out, i = [], 0
    while i < len(data):
        first = data[i + 1]
        head, size = (2, first) if first < 0x80 else (2 + (first & 0x7F), int.from_bytes(
            data[i + 2:i + 2 + (first & 0x7F)], "big"))
        out.append(data[i:i + head + size])
        i += head + size
    return out


def with_subject(cert, key, subject):
    """cert with its subject replaced by the Name DER given, signed again (RSA, SHA-256)."""
    items = elements(elements(cert.tbs_certificate_bytes)[0][4:])
    items[5] = subject  # version, serial, signature, issuer, validity, subject
    tbs = tlv(0x30, b"".join(items))
    signature = key.sign(tbs, padding.PKCS1v15(), hashes.SHA256())
    _, algorithm, _ = elements(elements(cert.public_bytes(serialization.Encoding.DER))[0][4:])
    return x509.load_der_x509_certificate(tlv(0x30, tbs + algorithm + tlv(0x03, b"\0" + signature)))


def rdn(*attributes):
    return tlv(0x31, b"".join(tlv(0x30, oid + value) for oid, value in attributes))


ORGANISATION = bytes.fromhex("060355040a")
COMMON_NAME = bytes.fromhex("0603550403")
EMAIL = bytes.fromhex("06092a864886f70d010901")


def pieces(tag, *parts):
    """A string in BER's constructed form: tag | 0x20 around primitive segments of tag."""
    return tlv(tag | 0x20, b"".join(tlv(tag, part) for part in parts))


def case(file, issuer, issuer_key, subject=None, extra=(), twice=None, san=LOCAL, subject_der=None):
    """A leaf below issuer (for localhost unless san says otherwise; san=None: no alternative names);
    twice: the DER of an extension identifier written twice; subject_der: the subject as these bytes."""
    key = ec.generate_private_key(ec.SECP256R1())
    b = builder(subject or name("localhost"), issuer.subject, key, False)
    if san is not None:
        b = b.add_extension(x509.SubjectAlternativeName(san), critical=False)
    for extension, critical in extra:
        b = b.add_extension(extension, critical=critical)
    if twice:
        b = b.add_extension(x509.UnrecognizedExtension(x509.ObjectIdentifier("2.5.29.127"),
                                                       x509.SubjectAlternativeName(LOCAL).public_bytes()), False)
    leaf = b.sign(issuer_key, hashes.SHA256())
    if twice:
        leaf = resigned(leaf, issuer_key, PLACEHOLDER, twice)
    if subject_der:
        leaf = with_subject(leaf, issuer_key, subject_der)
    write(file + ".pem", pem(leaf))
    write(file + ".key", key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
    write(file + "_issuer.pem", pem(issuer))


def main():
    global FOLDER
    FOLDER = sys.argv[1]
    with open(os.path.join(FOLDER, "ca.pem"), "rb") as f:
        root = x509.load_pem_x509_certificate(f.read())
    with open(os.path.join(FOLDER, "ca.key"), "rb") as f:
        root_key = serialization.load_pem_private_key(f.read(), None)

    def constrained(file, critical, permitted=None, excluded=None, subject=None, san=LOCAL):
        issuer, key = intermediate("Zibex Constrained CA", root, root_key,
                                   [(x509.NameConstraints(permitted, excluded), critical)])
        case(file, issuer, key, subject, san=san)

    dns, address = x509.DNSName, lambda n: x509.IPAddress(ipaddress.ip_network(n))
    constrained("nc_permitted_other", False, permitted=[dns("allowed.example")])
    constrained("nc_permitted_other_critical", True, permitted=[dns("allowed.example")])
    constrained("nc_excluded_localhost", False, excluded=[dns("localhost")])
    constrained("nc_excluded_loopback", False, excluded=[address("127.0.0.0/8")])
    # Names with one trailing dot, which the host check drops, under an excluded subtree.
    constrained("nc_excluded_dot_san", False, excluded=[dns("zibex.test")], san=[dns("www.zibex.test.")])
    constrained("nc_excluded_dot_wildcard", False, excluded=[dns("zibex.test")], san=[dns("*.zibex.test.")])
    constrained("nc_excluded_dot_cn", False, excluded=[dns("zibex.test")], subject=name("www.zibex.test."), san=None)
    constrained("nc_permitted_local", True,
                permitted=[dns("localhost"), address("127.0.0.0/8"), address("::1/128")])
    constrained("nc_permitted_directory_other", False, permitted=[x509.DirectoryName(name("CA", "Others"))])
    constrained("nc_excluded_directory", False, excluded=[x509.DirectoryName(x509.Name(
        [x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Zibex Tests")]))])
    # An excluded O=Evil met by a subject that starts with an empty RDN, by O=Evil in pieces, by an
    # alternative directoryName that starts with an empty RDN; an excluded mailbox domain met by an
    # emailAddress in pieces and, beside it, by the same address whole.
    evil = x509.DirectoryName(x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Evil")]))
    whole_evil = (ORGANISATION, tlv(0x0C, b"Evil"))
    localhost = (COMMON_NAME, tlv(0x0C, b"localhost"))
    for file, subject_der, san in (
            ("nc_excluded_directory_empty_rdn", tlv(0x30, rdn() + rdn(whole_evil) + rdn(localhost)), LOCAL),
            ("nc_excluded_directory_in_pieces",
             tlv(0x30, rdn((ORGANISATION, pieces(0x0C, b"Ev", b"il"))) + rdn(localhost)), LOCAL),
            ("nc_excluded_directory_san_empty_rdn", None, None)):
        issuer, key = intermediate("Zibex Constrained CA", root, root_key,
                                   [(x509.NameConstraints(None, [evil]), False)])
        extra = ()
        if san is None:
            general_names = tlv(0xA4, tlv(0x30, rdn() + rdn(whole_evil))) + tlv(0x82, b"localhost")
            extra = [(x509.UnrecognizedExtension(x509.ObjectIdentifier("2.5.29.17"), tlv(0x30, general_names)), False)]
        case(file, issuer, key, subject=name("localhost", "Fine"), extra=extra, san=san, subject_der=subject_der)
    for file, address in (("nc_excluded_mailbox_in_pieces", pieces(0x16, b"a@evil", b".example")),
                          ("nc_excluded_mailbox", tlv(0x16, b"a@evil.example"))):
        issuer, key = intermediate("Zibex Constrained CA", root, root_key,
                                   [(x509.NameConstraints(None, [x509.RFC822Name("evil.example")]), False)])
        case(file, issuer, key, subject_der=tlv(0x30, rdn(localhost) + rdn((EMAIL, address))))

    plain, plain_key = intermediate("Zibex Cases CA", root, root_key)
    case("dup_san", plain, plain_key, twice=bytes.fromhex("0603551d11"))
    case("unknown_critical", plain, plain_key,
         extra=[(x509.UnrecognizedExtension(x509.ObjectIdentifier("1.2.3.4.5"), b"\x05\x00"), True)])
    not_ca, not_ca_key = intermediate("Zibex Not A CA", root, root_key, ca=False)
    case("issuer_not_ca", not_ca, not_ca_key)


if __name__ == "__main__":
    main()
