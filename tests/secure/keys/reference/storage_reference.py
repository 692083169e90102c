"""Reference side of the file-storage tests, written from the container and record layouts with
`cryptography`. Each command prints one JSON line.

  seal MARKER PASSWORD ALGORITHM RECORDHEX   the container text ("QZP1", "QZE1", "QZP2", "QZE2")
  open FILE PASSWORD ALGORITHM               {"marker", "record" (hex)} of a container file
  user RECORDHEX                             the fields of a version-4 user record
  fixtures FOLDER                            writes cert.pem, cert.der, list.pem, list.der

ALGORITHM is "3des" or "aes256" (CBC, zero IV, key = SHA-1 of the password cut or padded with
zeros; a final partial block is XORed with the encryption of the last cipher block)."""
import base64
import datetime
import hashlib
import json
import struct
import sys
import warnings

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.x509.oid import NameOID

warnings.simplefilter("ignore")
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # older cryptography
    TripleDES = algorithms.TripleDES


def cipher_of(name, password):
    digest = hashlib.sha1(password.encode()).digest()
    if name == "3des":
        return TripleDES, (digest + bytes(24))[:24], 8
    return algorithms.AES, (digest + bytes(32))[:32], 16


def block(algorithm, key, data, encrypt):
    c = Cipher(algorithm(key), modes.ECB())
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def transform(name, password, data, encrypt):
    algorithm, key, size = cipher_of(name, password)
    whole = len(data) - len(data) % size
    feedback = bytes(size)
    out = bytearray()
    for i in range(0, whole, size):
        chunk = data[i:i + size]
        if encrypt:
            c = block(algorithm, key, bytes(a ^ b for a, b in zip(chunk, feedback)), True)
            out += c
            feedback = c
        else:
            p = block(algorithm, key, chunk, False)
            out += bytes(a ^ b for a, b in zip(p, feedback))
            feedback = chunk
    if whole < len(data):
        stream = block(algorithm, key, feedback, True)
        out += bytes(a ^ b for a, b in zip(data[whole:], stream))
    return bytes(out)


def seal(marker, password, name, record):
    encrypted = marker[2] == "E"
    stored = transform(name, password, record, True) if encrypted else record
    digest = hashlib.sha1(stored if marker[3] == "1" else record).digest()
    text = marker + base64.b64encode(stored + digest).decode()
    return "".join(text[i:i + 64] + "\n" for i in range(0, len(text), 64))


def open_container(path, password, name):
    data = open(path, "rb").read()
    marker = data[:4].decode()
    body = base64.b64decode(b"".join(data[4:].split()))
    record, digest = body[:-20], body[-20:]
    if marker[3] == "1":
        assert hashlib.sha1(record).digest() == digest
    if marker[2] == "E" and password:
        record = transform(name, password, record, False)
    if marker[3] == "2":
        assert hashlib.sha1(record).digest() == digest
    return {"marker": marker, "record": record.hex()}


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        assert self.at + n <= len(self.data), "record runs out"
        part = self.data[self.at:self.at + n]
        self.at += n
        return part

    def byte(self):
        return self.take(1)[0]

    def uint32(self):
        return struct.unpack(">I", self.take(4))[0]

    def string(self):
        return self.take(self.uint32())


def user(record):
    r = Reader(record)
    out = {"version": r.byte(), "name": r.string().decode()}
    out["auth"] = [r.byte() for _ in range(3)]
    out["text1"] = r.string().decode()
    out["text2"] = r.string().decode()
    out["password"] = r.string().decode()
    out["hash"] = r.string().decode()
    has_key = r.byte()
    out["has_key"] = has_key
    if has_key:
        out["key"] = r.string().hex()
    out["tag1"] = r.string().decode()
    out["perms"] = r.uint32()
    out["tag2"] = r.string().decode()
    out["ext"] = r.string().decode()
    out["rest"] = len(record) - r.at
    return out


def fixtures(folder):
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Storage Test")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject).public_key(key.public_key())
            .serial_number(4660).not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30)).sign(key, hashes.SHA256()))
    revoked = x509.RevokedCertificateBuilder().serial_number(77).revocation_date(now).build()
    crl = (x509.CertificateRevocationListBuilder().issuer_name(subject).last_update(now)
           .next_update(now + datetime.timedelta(days=7)).add_revoked_certificate(revoked).sign(key, hashes.SHA256()))
    open(folder + "/cert.pem", "wb").write(cert.public_bytes(serialization.Encoding.PEM))
    open(folder + "/cert.der", "wb").write(cert.public_bytes(serialization.Encoding.DER))
    open(folder + "/list.pem", "wb").write(crl.public_bytes(serialization.Encoding.PEM))
    open(folder + "/list.der", "wb").write(crl.public_bytes(serialization.Encoding.DER))
    return {"ok": True}


def main(argv):
    command = argv[1]
    if command == "seal":
        print(json.dumps({"text": seal(argv[2], argv[3], argv[4], bytes.fromhex(argv[5]))}))
    elif command == "open":
        print(json.dumps(open_container(argv[2], argv[3], argv[4])))
    elif command == "user":
        print(json.dumps(user(bytes.fromhex(argv[2]))))
    elif command == "fixtures":
        print(json.dumps(fixtures(argv[2])))


if __name__ == "__main__":
    main(sys.argv)
