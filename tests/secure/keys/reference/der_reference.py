"""Reference DER for the keys suite, one JSON object a line.

  ec-signatures N SEED   N random (r, s) pairs with zero, one and high-bit values first, and the
                         DER that cryptography's encode_dss_signature writes for each.
  strict-mutations FILE  the certificate FILE (PEM, under cryptography-vectors' x509 folder) with
                         one non-DER form put into it per record, and whether cryptography
                         refuses it (loading it, or reading the changed element).
"""
import base64
import json
import os
import random
import sys
import warnings

import cryptography_vectors
from cryptography import x509
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

warnings.simplefilter("ignore")


def ec_signatures(count, seed):
    rng = random.Random(seed)
    fixed = [0, 1, 0x7F, 0x80, 0xFF, 0x100, 2 ** 255, 2 ** 256 - 1, 2 ** 520, 2 ** 521 - 1]
    pairs = [(r, s) for r in fixed[:4] for s in fixed[:4]] + [(v, v) for v in fixed]
    while len(pairs) < count:
        bits = rng.choice([8, 16, 160, 255, 256, 384, 521, 1024])
        pairs.append((rng.getrandbits(bits), rng.getrandbits(bits)))
    for r, s in pairs[:count]:
        print(json.dumps({"r": format(r, "x"), "s": format(s, "x"), "der": encode_dss_signature(r, s).hex()}))


# A DER element: tag, header bytes as written, and content (bytes or children).
class Node:
    def __init__(self, tag, content, children):
        self.tag, self.content, self.children = tag, content, children
        self.length_form = None  # None: shortest; "long": 81 xx; "indefinite"

    def encode(self):
        body = b"".join(c.encode() for c in self.children) if self.children is not None else self.content
        if self.length_form == "indefinite":
            return bytes([self.tag, 0x80]) + body + b"\x00\x00"
        n = len(body)
        if self.length_form == "long" and n < 256:
            length = bytes([0x81, n])
        elif n < 128:
            length = bytes([n])
        else:
            raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
            length = bytes([0x80 | len(raw)]) + raw
        return bytes([self.tag]) + length + body


def parse(data):
    nodes, pos = [], 0
    while pos < len(data):
        tag, first = data[pos], data[pos + 1]
        pos += 2
        if first < 0x80:
            n = first
        else:
            k = first & 0x7F
            n = int.from_bytes(data[pos:pos + k], "big")
            pos += k
        content = data[pos:pos + n]
        pos += n
        nodes.append(Node(tag, content, parse(content) if tag & 0x20 else None))
    return nodes


def walk(node, path=()):
    yield path, node
    for i, c in enumerate(node.children or []):
        yield from walk(c, path + (i,))


def strict_mutations(file):
    base = os.path.dirname(cryptography_vectors.__file__)
    pem = open(os.path.join(base, "x509", file), "rb").read()
    der = x509.load_pem_x509_certificate(pem).public_bytes(__import__("cryptography.hazmat.primitives.serialization", fromlist=["Encoding"]).Encoding.DER)

    def fresh():
        return parse(der)[0]

    def tbs(root):
        return root.children[0]

    def serial(root):
        return tbs(root).children[1]

    def first(root, pred):
        for _, n in walk(root):
            if pred(n):
                return n
        raise SystemExit("no element for a mutation")

    def mutate(name, change):
        root = fresh()
        change(root)
        data = root.encode()
        refused = False
        try:
            cert = x509.load_der_x509_certificate(data)
            _ = cert.extensions
            _ = cert.serial_number
            _ = cert.signature
        except Exception:
            refused = True
        print(json.dumps({"name": name, "der": data.hex(), "refused": refused}))

    def indefinite(root):
        root.length_form = "indefinite"

    def long_form(root):
        serial(root).length_form = "long"

    def integer_padding(root):
        s = serial(root)
        s.content = b"\x00" + s.content if s.content[0] < 0x80 else b"\x00\x00" + s.content[1:]

    def boolean_01(root):
        first(root, lambda n: n.tag == 0x01 and n.content == b"\xff").content = b"\x01"

    def bit_8_unused(root):
        sig = root.children[2]
        sig.content = b"\x08" + sig.content[1:]

    def leftover(root):
        validity = tbs(root).children[4]
        validity.children.append(Node(0x05, b"", None))
        validity.children[-1].encode = lambda: b"\x00"

    def oid_80(root):
        oid = first(root, lambda n: n.tag == 0x06 and n.content == bytes.fromhex("551d13"))
        oid.content = bytes.fromhex("551d8013")

    mutate("indefinite length", indefinite)
    mutate("long length form", long_form)
    mutate("INTEGER with a superfluous 00", integer_padding)
    mutate("BOOLEAN 01", boolean_01)
    mutate("BIT STRING with 8 unused bits", bit_8_unused)
    mutate("byte left inside a SEQUENCE", leftover)
    mutate("object identifier arc starting with 80", oid_80)
    # The unchanged certificate, re-encoded, is accepted by both.
    mutate("unchanged", lambda root: None)


if __name__ == "__main__":
    if sys.argv[1] == "ec-signatures":
        ec_signatures(int(sys.argv[2]), int(sys.argv[3]))
    else:
        strict_mutations(sys.argv[2])
