#!/usr/bin/env python3
"""Copies of TLS test authorities that name them otherwise, each rejected for serverAuth:
make_spelled_copies.py CERT_FOLDER OUT_FOLDER
CERT_FOLDER is what make_tls_certs.py made. For each of "intermediate" (issued by "ca"), "ca" and
"isrg_root" (self-signed) it writes <name>_<spelling>.pem, a certificate of the same public key
whose subject is the authority's, spelled:
  upper      letter case changed (UTF8String)
  printable  the same text as PrintableString
  bmp        the same text as BMPString
  spaced     insignificant spaces added (leading, trailing, doubled)
and "ca_key_info.pem", a copy of "ca" whose subject is byte for byte the same but whose
SubjectPublicKeyInfo leaves out the NULL parameters of rsaEncryption (the same key, encoded
otherwise), and "intermediate_compressed.pem" and "isrg_root_compressed.pem", copies of those P-256
authorities whose SubjectPublicKeyInfo holds the point in compressed form. Each is in OpenSSL's
trusted form, rejected for serverAuth (openssl x509 -trustout -addreject serverAuth)."""
import datetime
import os
import subprocess
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding
from cryptography.x509.name import _ASN1Type
from cryptography.x509.oid import NameOID

NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)


def load(folder, name):
    with open(os.path.join(folder, name + ".pem"), "rb") as f:
        certificate = x509.load_pem_x509_certificate(f.read())
    with open(os.path.join(folder, name + ".key"), "rb") as f:
        key = serialization.load_pem_private_key(f.read(), None)
    return certificate, key


def spelled(name, spelling):
    attributes = []
    for attribute in name:
        value, kind = attribute.value, _ASN1Type.UTF8String
        if spelling == "upper":
            value = value.upper()
        elif spelling == "printable":
            kind = _ASN1Type.PrintableString
        elif spelling == "bmp":
            kind = _ASN1Type.BMPString
        elif spelling == "spaced":
            value = "  " + value.replace(" ", "   ") + " "
        attributes.append(x509.NameAttribute(attribute.oid, value, _type=kind))
    return x509.Name(attributes)


def build(subject, issuer, public_key, signing_key):
    return (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(public_key)
            .serial_number(x509.random_serial_number()).not_valid_before(NOW - DAY)
            .not_valid_after(NOW + 365 * DAY)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(True, False, False, False, False, True, True, False, False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(public_key), critical=False)
            .sign(signing_key, hashes.SHA256()))


def der_length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def der(tag, content):
    return bytes([tag]) + der_length(len(content)) + content


def header_size(data):
    return 2 + (data[1] & 0x7F if data[1] & 0x80 else 0)


def with_key_info(certificate, other, key):
    """The certificate with its SubjectPublicKeyInfo replaced by other, re-signed by key (RSA or EC,
    with SHA-256, as build signs)."""
    tbs = certificate.tbs_certificate_bytes
    info = certificate.public_key().public_bytes(serialization.Encoding.DER,
                                                 serialization.PublicFormat.SubjectPublicKeyInfo)
    assert tbs.count(info) == 1
    tbs = der(0x30, tbs[header_size(tbs):].replace(info, other))
    if isinstance(key, ec.EllipticCurvePrivateKey):
        signature = key.sign(tbs, ec.ECDSA(hashes.SHA256()))
        algorithm = der(0x30, der(0x06, bytes.fromhex("2a8648ce3d040302")))
    else:
        signature = key.sign(tbs, padding.PKCS1v15(), hashes.SHA256())
        algorithm = der(0x30, der(0x06, bytes.fromhex("2a864886f70d01010b")) + b"\x05\x00")
    return der(0x30, tbs + algorithm + der(0x03, b"\x00" + signature))


def without_rsa_null(certificate, key):
    """The certificate re-signed with its key info's rsaEncryption parameters left out."""
    info = certificate.public_key().public_bytes(serialization.Encoding.DER,
                                                 serialization.PublicFormat.SubjectPublicKeyInfo)
    with_null = der(0x30, der(0x06, bytes.fromhex("2a864886f70d010101")) + b"\x05\x00")
    assert info[header_size(info):].startswith(with_null)
    bits = info[header_size(info) + len(with_null):]
    return with_key_info(certificate, der(0x30, der(0x30, der(0x06, bytes.fromhex("2a864886f70d010101"))) + bits),
                         key)


def with_compressed_point(certificate, key):
    """The certificate re-signed with its EC key info's point in compressed form."""
    public_key = certificate.public_key()
    info = public_key.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    algorithm = info[header_size(info):]
    algorithm = algorithm[:header_size(algorithm) + algorithm[1]]  # the AlgorithmIdentifier, short form
    point = public_key.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.CompressedPoint)
    return with_key_info(certificate, der(0x30, algorithm + der(0x03, b"\x00" + point)), key)


def write_rejected(out, name, certificate_der):
    plain = os.path.join(out, name + ".der")
    with open(plain, "wb") as f:
        f.write(certificate_der)
    subprocess.run(["openssl", "x509", "-inform", "DER", "-in", plain, "-trustout", "-addreject", "serverAuth",
                    "-out", os.path.join(out, name + ".pem")], check=True, stdout=subprocess.DEVNULL)
    os.remove(plain)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_spelled_copies.py CERT_FOLDER OUT_FOLDER")
    folder, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    ca, ca_key = load(folder, "ca")
    for name in ("intermediate", "ca", "isrg_root"):
        certificate, key = load(folder, name)
        signer = ca_key if name == "intermediate" else key
        for spelling in ("upper", "printable", "bmp", "spaced"):
            subject = spelled(certificate.subject, spelling)
            copy = build(subject, ca.subject if name == "intermediate" else subject, key.public_key(), signer)
            write_rejected(out, "%s_%s" % (name, spelling), copy.public_bytes(serialization.Encoding.DER))
        if isinstance(key, ec.EllipticCurvePrivateKey):
            copy = build(certificate.subject, ca.subject if name == "intermediate" else certificate.subject,
                         key.public_key(), signer)
            write_rejected(out, name + "_compressed", with_compressed_point(copy, signer))
    write_rejected(out, "ca_key_info", without_rsa_null(build(ca.subject, ca.subject, ca_key.public_key(), ca_key),
                                                        ca_key))
    return 0


if __name__ == "__main__":
    sys.exit(main())
