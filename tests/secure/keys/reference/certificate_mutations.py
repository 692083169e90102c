"""Hand-made encodings of one certificate that are not strict DER, each with whether `cryptography`
refuses it: {"name", "der", "refused"} a line. Argument: a PEM or DER certificate file. With
--short-rsa-oid first, the one line holds the certificate with its RSA key identifier cut to the
arc 1.2.840.113549.1.1 (the signature no longer matters). With --names first, the lines hold the
certificate with names in forms DER or X.501 forbid (an empty RDN, a string value in the
constructed form) in its issuer, subject or alternative names, and names of allowed forms beside
them; "where" tells which part holds the name ("issuer", "subject", "extension")."""
import json
import sys
import warnings

from cryptography import x509
from cryptography.hazmat.primitives.serialization import Encoding

warnings.simplefilter("ignore")


def length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, content, long_form=False):
    if long_form:
        body = len(content).to_bytes((len(content).bit_length() + 7) // 8 or 1, "big")
        return bytes([tag, 0x80 | (len(body) + 1)]) + b"\x00" + body + content
    return bytes([tag]) + length(len(content)) + content


def split(data):
    """Top-level elements of a content as (tag, content)."""
    out, i = [], 0
    while i < len(data):
        tag = data[i]
        first = data[i + 1]
        if first < 0x80:
            n, head = first, 2
        else:
            k = first & 0x7F
            n, head = int.from_bytes(data[i + 2:i + 2 + k], "big"), 2 + k
        out.append((tag, data[i + head:i + head + n]))
        i += head + n
    return out


def build(tbs_items, rest, tbs_extra=b"", serial_form=None, outer_indefinite=False):
    items = []
    for index, (tag, content) in enumerate(tbs_items):
        is_serial = index == (1 if tbs_items[0][0] == 0xA0 else 0)
        if is_serial and serial_form == "long":
            items.append(tlv(tag, content, long_form=True))
        elif is_serial and serial_form == "zero":
            items.append(tlv(tag, b"\x00" + content))
        else:
            items.append(tlv(tag, content))
    tbs = tlv(0x30, b"".join(items) + tbs_extra)
    body = tbs + b"".join(tlv(t, c) for t, c in rest)
    if outer_indefinite:
        return b"\x30\x80" + body + b"\x00\x00"
    return tlv(0x30, body)


def refused(der):
    try:
        cert = x509.load_der_x509_certificate(der)
        cert.public_key()
        cert.extensions
        return False
    except Exception:
        return True


def short_rsa_oid(tbs_items, rest):
    """The subject public key algorithm 1.2.840.113549.1.1.1 written as 1.2.840.113549.1.1."""
    items = []
    for tag, content in tbs_items:
        if tag == 0x30 and content.startswith(bytes.fromhex("300d06092a864886f70d010101")):
            (alg_tag, alg), (bits_tag, bits) = split(content)
            alg = alg.replace(bytes.fromhex("06092a864886f70d010101"), bytes.fromhex("06082a864886f70d0101"))
            content = tlv(alg_tag, alg) + tlv(bits_tag, bits)
        items.append((tag, content))
    return build(items, rest)


def attribute(oid_der, value):
    """One AttributeTypeAndValue: the type's OID element and the value element as given."""
    return tlv(0x30, oid_der + value)


ORGANISATION = bytes.fromhex("060355040a")
COMMON_NAME = bytes.fromhex("0603550403")
EMAIL = bytes.fromhex("06092a864886f70d010901")


def rdn(*attributes):
    return tlv(0x31, b"".join(attributes))


def pieces(tag, *parts):
    """A string in BER's constructed form: tag | 0x20 around primitive segments of tag."""
    return tlv(tag | 0x20, b"".join(tlv(tag, part) for part in parts))


def name_cases(tbs_items):
    """(case name, where, tbs items) for each name mutation."""
    subject_at = 5 if tbs_items[0][0] == 0xA0 else 4
    issuer_at = subject_at - 2
    evil = attribute(ORGANISATION, tlv(0x0C, b"Evil"))
    common = attribute(COMMON_NAME, tlv(0x0C, b"localhost"))

    def with_name(index, *rdns):
        items = list(tbs_items)
        items[index] = (0x30, b"".join(rdns))
        return items

    def with_alternative_name(general_name):
        items = list(tbs_items)
        tag, extensions = items[-1]
        assert tag == 0xA3
        (_, sequence), = split(extensions)
        san = tlv(0x30, bytes.fromhex("0603551d11") + tlv(0x04, tlv(0x30, general_name)))
        items[-1] = (tag, tlv(0x30, sequence + san))
        return items

    return [
        ("empty RDN first in the subject", "subject", with_name(subject_at, rdn(), rdn(evil), rdn(common))),
        ("empty RDN between two in the subject", "subject", with_name(subject_at, rdn(evil), rdn(), rdn(common))),
        ("empty RDN last in the issuer", "issuer", with_name(issuer_at, rdn(evil), rdn(common), rdn())),
        ("organisation as a constructed UTF8String", "subject",
         with_name(subject_at, rdn(attribute(ORGANISATION, pieces(0x0C, b"Ev", b"il"))), rdn(common))),
        ("emailAddress as a constructed IA5String", "subject",
         with_name(subject_at, rdn(common), rdn(attribute(EMAIL, pieces(0x16, b"a@evil", b".example"))))),
        ("common name as a constructed PrintableString in the issuer", "issuer",
         with_name(issuer_at, rdn(attribute(COMMON_NAME, pieces(0x13, b"Root"))))),
        ("directoryName with an empty RDN among the alternative names", "extension",
         with_alternative_name(tlv(0xA4, tlv(0x30, rdn() + rdn(evil))) + tlv(0x82, b"localhost"))),
        ("organisations Evil and Good in one RDN", None,
         with_name(subject_at, rdn(evil, attribute(ORGANISATION, tlv(0x0C, b"Good"))), rdn(common))),
        ("directoryName of one RDN among the alternative names", None,
         with_alternative_name(tlv(0xA4, tlv(0x30, rdn(evil))) + tlv(0x82, b"localhost"))),
    ]


def refused_names(der):
    """Whether `cryptography` refuses to read the certificate's names (issuer, subject, extensions)."""
    try:
        cert = x509.load_der_x509_certificate(der)
        cert.issuer.rfc4514_string()
        cert.subject.rfc4514_string()
        cert.extensions
        return False
    except Exception:
        return True


def main():
    if sys.argv[1] == "--names":
        data = open(sys.argv[2], "rb").read()
        cert = x509.load_pem_x509_certificate(data)
        (_, outer), = split(cert.public_bytes(Encoding.DER))
        (_, tbs), *rest = split(outer)
        for name, where, items in name_cases(split(tbs)):
            der = build(items, rest)
            sys.stdout.write(json.dumps({"name": name, "where": where, "der": der.hex(),
                                         "refused": refused_names(der)}) + "\n")
        return
    if sys.argv[1] == "--short-rsa-oid":
        data = open(sys.argv[2], "rb").read()
        cert = x509.load_pem_x509_certificate(data)
        (_, outer), = split(cert.public_bytes(Encoding.DER))
        (_, tbs), *rest = split(outer)
        sys.stdout.write(json.dumps({"name": "short RSA identifier", "der": short_rsa_oid(split(tbs), rest).hex()}) + "\n")
        return
    data = open(sys.argv[1], "rb").read()
    cert = x509.load_pem_x509_certificate(data) if b"-----BEGIN" in data else x509.load_der_x509_certificate(data)
    der = cert.public_bytes(Encoding.DER)
    (outer_tag, outer), = split(der)
    (tbs_tag, tbs), *rest = split(outer)
    tbs_items = split(tbs)
    assert build(tbs_items, rest) == der
    cases = {
        "long-form length": build(tbs_items, rest, serial_form="long"),
        "indefinite length": build(tbs_items, rest, outer_indefinite=True),
        "superfluous leading zero": build(tbs_items, rest, serial_form="zero"),
        "byte left inside the signed part": build(tbs_items, rest, tbs_extra=b"\x00"),
        "unchanged": der,
    }
    for name, value in cases.items():
        sys.stdout.write(json.dumps({"name": name, "der": value.hex(), "refused": refused(value)}) + "\n")


if __name__ == "__main__":
    main()
