"""Writes into a folder public keys whose one signature check would cost seconds (and their
neighbours inside the limits), and two chains of ten intermediates, then one JSON line:
{"keys": {name: "refused" | "read"}, "chains": {name: [PEM files, leaf first, root last]},
 "served": {"forged": PEM file, "key": PEM file}}.

Keys <name>.pem (SubjectPublicKeyInfo of random numbers of the sizes named), each with <name>.sig,
a signature value of its shape for `openssl pkeyutl -verify` over digest.bin. Chains:
  costly  every intermediate holds a 16384-bit RSA key with a 16383-bit exponent or a DSA key
          with a 16384-bit P and a 16000-bit Q; the root signs the top one, the others carry
          signatures of the right shape that verify under nothing.
  forged  P-256 keys throughout, every signature valid but the root's on the top intermediate,
          which another key made.
A TLS server presents the forged chain (forged_served.pem: the leaf, then its intermediates) with the
leaves' key (leaf.key).
Argument: the folder."""
import datetime
import json
import os
import secrets
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)
RSA_ENCRYPTION = bytes.fromhex("06092a864886f70d0101010500")
DSA_KEY = bytes.fromhex("06072a8648ce380401")
SHA256_RSA = bytes.fromhex("300d06092a864886f70d01010b0500")
DSA_SHA256 = bytes.fromhex("300b0609608648016503040302")
ECDSA_SHA256 = bytes.fromhex("300a06082a8648ce3d040302")


def der_length(n):
    if n < 128:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, body):
    return bytes([tag]) + der_length(len(body)) + body


def integer(value):
    return tlv(0x02, value.to_bytes(value.bit_length() // 8 + 1, "big"))


def seq(*parts):
    return tlv(0x30, b"".join(parts))


def bits(body):
    return tlv(0x03, b"\x00" + body)


def elements(der):
    """The top-level elements (whole TLVs) inside a DER SEQUENCE."""
    def header(pos):
        n = der[pos + 1]
        if n < 128:
            return pos + 2, n
        count = n & 0x7F
        return pos + 2 + count, int.from_bytes(der[pos + 2:pos + 2 + count], "big")
    start, length = header(0)
    out, pos = [], start
    while pos < start + length:
        body, n = header(pos)
        out.append(der[pos:body + n])
        pos = body + n
    return out


def odd(bit_count):
    return secrets.randbits(bit_count) | (1 << (bit_count - 1)) | 1


def rsa_key(n_bits, e_bits):
    n = odd(n_bits)
    e = odd(e_bits)
    return {"kind": "rsa", "n": n, "spki": seq(tlv(0x30, RSA_ENCRYPTION), bits(seq(integer(n), integer(e))))}


def dsa_key(p_bits, q_bits):
    p, q = odd(p_bits), odd(q_bits)
    g, y = secrets.randbits(p_bits - 2) | 2, secrets.randbits(p_bits - 2) | 2
    spki = seq(seq(DSA_KEY, seq(integer(p), integer(q), integer(g))), bits(integer(y)))
    return {"kind": "dsa", "q": q, "spki": spki}


def signature_for(key):
    """A signature value of the key's shape: below n for RSA, r and s below q for DSA."""
    if key["kind"] == "rsa":
        size = (key["n"].bit_length() + 7) // 8
        return b"\x01" + secrets.token_bytes(size - 1)
    return seq(integer(secrets.randbelow(key["q"] - 1) + 1), integer(secrets.randbelow(key["q"] - 1) + 1))


def pem(label, der):
    import base64
    text = base64.b64encode(der).decode()
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    return ("-----BEGIN %s-----\n%s\n-----END %s-----\n" % (label, "\n".join(lines), label)).encode()


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def tbs_of(subject, issuer, public_key, ca, spki=None):
    """The signed part of a certificate; spki replaces the public key's when given."""
    placeholder = public_key or ec.generate_private_key(ec.SECP256R1()).public_key()
    builder = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
               .public_key(placeholder).serial_number(x509.random_serial_number())
               .not_valid_before(NOW - DAY).not_valid_after(NOW + 30 * DAY)
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if ca:
        builder = builder.add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False),
                                        critical=True)
    else:
        builder = builder.add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost")]), critical=False)
    tbs = builder.sign(ec.generate_private_key(ec.SECP256R1()), hashes.SHA256()).tbs_certificate_bytes
    if spki is None:
        return tbs
    old = placeholder.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    return seq(*[spki if part == old else part for part in elements(tbs)])


def certificate(tbs, issuer):
    """tbs signed by issuer: a P-256 private key signs it, a costly key gets a value of its shape."""
    signer = isinstance(issuer, ec.EllipticCurvePrivateKey)
    algorithm = ECDSA_SHA256 if signer else SHA256_RSA if issuer["kind"] == "rsa" else DSA_SHA256
    # The signed part names the algorithm of the outer one.
    parts = elements(tbs)
    parts[2] = algorithm
    tbs = seq(*parts)
    value = issuer.sign(tbs, ec.ECDSA(hashes.SHA256())) if signer else signature_for(issuer)
    return pem("CERTIFICATE", seq(tbs, algorithm, bits(value)))


def main():
    folder = sys.argv[1]

    def write(file, data):
        path = os.path.join(folder, file)
        with open(path, "wb") as f:
            f.write(data)
        return path

    keys = {
        "rsa16384_e16383": (rsa_key(16384, 16383), "refused"),
        "rsa4096_e65": (rsa_key(4096, 65), "refused"),
        "rsa4096_e64": (rsa_key(4096, 64), "read"),
        "rsa3072_e3071": (rsa_key(3072, 3071), "read"),
        "dsa16384_q16000": (dsa_key(16384, 16000), "refused"),
        "dsa2048_q257": (dsa_key(2048, 257), "refused"),
        "dsa2048_q255": (dsa_key(2048, 255), "refused"),
        "dsa10001_q256": (dsa_key(10001, 256), "refused"),
        "dsa10000_q256": (dsa_key(10000, 256), "read"),
        "dsa1024_q160": (dsa_key(1024, 160), "read"),
    }
    write("digest.bin", secrets.token_bytes(32))
    for key_name, (key, _) in keys.items():
        write(key_name + ".pem", pem("PUBLIC KEY", key["spki"]))
        write(key_name + ".sig", signature_for(key))

    root_key = ec.generate_private_key(ec.SECP256R1())
    tbs = tbs_of("Costly Root", "Costly Root", root_key.public_key(), True)
    root = write("root.pem", certificate(tbs, root_key))

    costly, issuer, issuer_name = [], root_key, "Costly Root"
    for i in range(10, 0, -1):
        key = rsa_key(16384, 16383) if i % 2 == 0 else dsa_key(16384, 16000)
        cn = "Costly CA %d" % i
        tbs = tbs_of(cn, issuer_name, None, True, key["spki"])
        costly.insert(0, write("costly%d.pem" % i, certificate(tbs, issuer)))
        issuer, issuer_name = key, cn
    tbs = tbs_of("localhost", issuer_name, root_key.public_key(), False)
    costly.insert(0, write("costly_leaf.pem", certificate(tbs, issuer)))

    forged, issuer, issuer_name = [], ec.generate_private_key(ec.SECP256R1()), "Costly Root"
    for i in range(10, 0, -1):
        key = ec.generate_private_key(ec.SECP256R1())
        cn = "Forged CA %d" % i
        tbs = tbs_of(cn, issuer_name, key.public_key(), True)
        forged.insert(0, write("forged%d.pem" % i, certificate(tbs, issuer)))
        issuer, issuer_name = key, cn
    tbs = tbs_of("localhost", issuer_name, root_key.public_key(), False)
    forged.insert(0, write("forged_leaf.pem", certificate(tbs, issuer)))

    served = write("forged_served.pem", b"".join(open(path, "rb").read() for path in forged))
    leaf_key = write("leaf.key", root_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                        serialization.NoEncryption()))
    sys.stdout.write(json.dumps({"keys": {k: v[1] for k, v in keys.items()},
                                 "chains": {"costly": costly + [root], "forged": forged + [root]},
                                 "served": {"forged": served, "key": leaf_key}}) + "\n")


if __name__ == "__main__":
    main()
