"""Hand-made encodings of one certificate that are not strict DER, each with whether `cryptography`
refuses it: {"name", "der", "refused"} a line. Argument: a PEM or DER certificate file. With
--short-rsa-oid first, the one line holds the certificate with its RSA key identifier cut to the
arc 1.2.840.113549.1.1 (the signature no longer matters)."""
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


def main():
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
