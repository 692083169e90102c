"""TLS record protection modelled on the `cryptography` package, for the record layer tests.

Reads cases from the file named on the command line, one per line:

    name protocol cipher mac key iv mackey sequence record...

protocol is tls10, tls11, tls12 or tls13; cipher aes128-cbc, aes256-cbc, 3des-cbc, rc4,
aes128-gcm, aes256-gcm or chacha; mac sha1, sha256, sha384, md5 or none; key, iv and mackey are
hex ("-" for none: iv is the fixed IV, or for TLS 1.0 CBC the first chaining block); sequence is
the first sequence number; each record is <content type code>:<plaintext hex>.

Random bytes come from the stream byte k = (37 k + 11) mod 256, consumed in the order the
record layer draws them: the explicit AES-GCM nonce start when keys are installed, then one
block per CBC record under TLS 1.1 and 1.2.

Writes per case two lines: "<name> plain <record hex>..." with the smallest padding, and
"<name> padded <record hex>..." with more CBC padding (up to 255 bytes) and, under TLS 1.3,
100 zero bytes after the inner content type.
"""
import hashlib
import hmac
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4, TripleDES
except ImportError:  # older cryptography
    ARC4 = algorithms.ARC4
    TripleDES = algorithms.TripleDES

VERSIONS = {"tls10": b"\x03\x01", "tls11": b"\x03\x02", "tls12": b"\x03\x03", "tls13": b"\x03\x03"}
HASHES = {"sha1": hashlib.sha1, "sha256": hashlib.sha256, "sha384": hashlib.sha384, "md5": hashlib.md5}


class Stream:
    def __init__(self):
        self.k = 0

    def take(self, n):
        out = bytes((37 * (self.k + i) + 11) % 256 for i in range(n))
        self.k += n
        return out


def block_cipher(name, key, iv):
    if name.startswith("aes"):
        return Cipher(algorithms.AES(key), modes.CBC(iv)), 16
    return Cipher(TripleDES(key), modes.CBC(iv)), 8


def seal_case(fields, padded):
    name, protocol, cipher, mac, key, iv, mackey, sequence = fields[:8]
    records = [(int(r.split(":")[0]), bytes.fromhex(r.split(":")[1])) for r in fields[8:]]
    key = bytes.fromhex(key)
    iv = b"" if iv == "-" else bytes.fromhex(iv)
    mackey = b"" if mackey == "-" else bytes.fromhex(mackey)
    seq = int(sequence)
    version = VERSIONS[protocol]
    rnd = Stream()
    out = []
    aead = None
    if cipher in ("aes128-gcm", "aes256-gcm"):
        aead = AESGCM(key)
        nonce = iv + rnd.take(12 - len(iv))
    elif cipher == "chacha":
        aead = ChaCha20Poly1305(key)
        nonce = iv
    chain = None
    stream = None
    if cipher == "rc4":
        stream = Cipher(ARC4(key), mode=None).encryptor()
    elif cipher.endswith("-cbc") and protocol == "tls10":
        chain = iv
    for ctype, plain in records:
        header_seq = seq.to_bytes(8, "big")
        if aead is not None:
            if protocol == "tls13":
                inner = plain + bytes([ctype]) + (bytes(100) if padded else b"")
                length = len(inner) + 16
                aad = bytes([23]) + version + length.to_bytes(2, "big")
                n = bytes(a ^ b for a, b in zip(nonce, bytes(4) + header_seq))
                body = aead.encrypt(n, inner, aad)
                out.append(aad + body)
            else:
                aad = header_seq + bytes([ctype]) + version + len(plain).to_bytes(2, "big")
                if cipher == "chacha":
                    n = bytes(a ^ b for a, b in zip(nonce, bytes(4) + header_seq))
                    body = aead.encrypt(n, plain, aad)
                else:
                    n = nonce
                    body = n[4:] + aead.encrypt(n, plain, aad)
                    counter = int.from_bytes(nonce[4:], "big") + 1
                    nonce = nonce[:4] + (counter % 2**64).to_bytes(8, "big")
                out.append(bytes([ctype]) + version + len(body).to_bytes(2, "big") + body)
        else:
            digest = hmac.new(mackey, header_seq + bytes([ctype]) + version + len(plain).to_bytes(2, "big") + plain,
                              HASHES[mac]).digest()
            if stream is not None:
                body = stream.update(plain + digest)
            else:
                explicit = b""
                if protocol in ("tls11", "tls12"):
                    bs = 16 if cipher.startswith("aes") else 8
                    explicit = rnd.take(bs)
                    chain = explicit
                c, bs = block_cipher(cipher, key, chain)
                pad = (bs - (len(plain) + len(digest) + 1) % bs) % bs
                if padded:
                    while pad + bs <= 255:
                        pad += bs
                data = plain + digest + bytes([pad]) * (pad + 1)
                enc = c.encryptor()
                body = enc.update(data) + enc.finalize()
                chain = body[-bs:]
                body = explicit + body
            out.append(bytes([ctype]) + version + len(body).to_bytes(2, "big") + body)
        seq += 1
    return name + (" padded " if padded else " plain ") + " ".join(r.hex() for r in out)


def main():
    with open(sys.argv[1]) as cases:
        for line in cases:
            fields = line.split()
            if not fields:
                continue
            print(seal_case(fields, False))
            print(seal_case(fields, True))


if __name__ == "__main__":
    main()
