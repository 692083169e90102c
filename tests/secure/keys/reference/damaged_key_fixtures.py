"""Key files of the peers with one private value damaged, and the peers' verdicts on them.

  damaged_key_fixtures.py <dir>

Writes into <dir> keys made by `openssl genpkey`, `ssh-keygen` and `puttygen`, each once as written
and in copies with one value damaged: a bit flipped in the middle of the value, or, in an encrypted
file, one ciphertext block changed so that CBC garbles two plaintext blocks inside the value (the
structure and the padding still parse); and a DSA key of `cryptography` whose private value is
written as a negative INTEGER of the same magnitude. PuTTY files get their MAC made again over the damaged
value. One JSON line per file:

  file, password, what ("as written" or the damaged value), damaged (bool),
  peer (the program judging it), peer_refuses (bool), numbers (the undamaged key's, as
  key_file_reference.py gives them: kind, private, numbers)

Peers: `openssl pkey -check` and `cryptography` for the OpenSSL forms (both must refuse), `cryptography`
for OpenSSH containers, `puttygen` converting to an OpenSSH private key for PuTTY and SSH.com files.
"""
import base64
import hashlib
import hmac
import json
import os
import shutil
import struct
import subprocess
import sys

from cryptography.hazmat.primitives import serialization

import key_file_reference

PASSWORD = "Zx9-pass"


def run(*args, data=None):
    return subprocess.run(list(args), input=data, check=True, capture_output=True).stdout


def flip(data, at, mask=0x10):
    data = bytearray(data)
    data[at] ^= mask
    return bytes(data)


# --- DER

def tlv(data, at):
    """(tag, content start, content length) of the element at `at`."""
    length, header = data[at + 1], 2
    if length & 0x80:
        count = length & 0x7F
        length, header = int.from_bytes(data[at + 2:at + 2 + count], "big"), 2 + count
    return data[at], at + header, length


def children(data, at=0):
    _, start, length = tlv(data, at)
    out, p = [], start
    while p < start + length:
        tag, s, n = tlv(data, p)
        out.append((s, n))
        p = s + n
    return out


def middle(element):
    start, length = element
    return start + length // 2


def pem(label, der, headers=""):
    text = base64.b64encode(der).decode()
    lines = "\n".join(text[i:i + 64] for i in range(0, len(text), 64))
    return ("-----BEGIN %s-----\n%s%s\n-----END %s-----\n" % (label, headers, lines, label)).encode()


def pem_body(data):
    lines = data.decode().splitlines()
    body = [line for line in lines[1:-1] if ":" not in line and line.strip()]
    return base64.b64decode("".join(body))


def cbc_damage(ciphertext_at, value_start, value_length):
    """The ciphertext byte to change so that CBC garbles two plaintext blocks inside the value
    (offsets of the value relative to the plaintext's start)."""
    block = -(-value_start // 16)
    if 16 * block + 32 > value_start + value_length:
        raise ValueError("the value spans no two whole blocks")
    return ciphertext_at + 16 * block + 3


# --- peers

def cryptography_refuses(data, password):
    pw = password.encode() if password else None
    for load in (serialization.load_pem_private_key, serialization.load_der_private_key,
                 serialization.load_ssh_private_key):
        try:
            load(data, pw)
            return False
        except Exception:
            pass
    return True


def openssl_refuses(path, password):
    args = ["openssl", "pkey", "-in", path, "-check", "-noout", "-passin", "pass:" + password]
    result = subprocess.run(args, capture_output=True, text=True)
    return "Key is valid" not in result.stdout + result.stderr


def puttygen_refuses(path):
    """Whether puttygen refuses to load the (unencrypted) file as a private key."""
    args = ["puttygen", path, "-O", "private-openssh-new", "-o", os.devnull]
    return subprocess.run(args, capture_output=True).returncode != 0


# --- SSH containers

def ssh_strings(data, at, count):
    """The (start, length) of `count` SSH strings from `at`, and the position after them."""
    out = []
    for _ in range(count):
        (n,) = struct.unpack(">I", data[at:at + 4])
        out.append((at + 4, n))
        at += 4 + n
    return out, at


def openssh_section(body):
    """The (start, length) of the private section of an "openssh-key-v1" container."""
    _, at = ssh_strings(body, 15, 3)  # past the magic: cipher, KDF name, KDF options
    strings, _ = ssh_strings(body, at + 4, 2)  # past the key count: the public key, the section
    return strings[1]


def openssh_armour(body):
    return pem("OPENSSH PRIVATE KEY", body)


class Writer:
    def __init__(self, folder):
        self.folder = folder
        self.rows = []

    def add(self, name, data, password, what, peer, numbers):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        if peer == "openssl":
            # Both must agree; null when they do not.
            verdicts = {openssl_refuses(path, password), cryptography_refuses(data, password)}
            peer_refuses = verdicts.pop() if len(verdicts) == 1 else None
        elif peer == "cryptography":
            peer_refuses = cryptography_refuses(data, password)
        else:
            peer_refuses = puttygen_refuses(path)
        self.rows.append({"file": name, "password": password, "what": what, "damaged": what != "as written",
                          "peer": peer, "peer_refuses": peer_refuses, "numbers": numbers})


def numbers_of(path):
    described = key_file_reference.describe(path, "", False)
    return {"kind": described["kind"], "private": described["private"], "numbers": described["numbers"]}


def openssl_family(w, folder):
    def path(name):
        return os.path.join(folder, name)

    run("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", path("rsa.pem"))
    rsa_numbers = numbers_of(path("rsa.pem"))
    pkcs1 = run("openssl", "rsa", "-in", path("rsa.pem"), "-traditional", "-outform", "DER")
    pkcs8 = run("openssl", "pkcs8", "-topk8", "-nocrypt", "-in", path("rsa.pem"), "-outform", "DER")
    # RSAPrivateKey: version, n, e, d, p, q, dp, dq, u.
    fields = children(pkcs1)
    w.add("rsa.pkcs1.pem", pem("RSA PRIVATE KEY", pkcs1), "", "as written", "openssl", rsa_numbers)
    for index, what in ((3, "D"), (6, "DP"), (7, "DQ"), (8, "U"), (4, "P")):
        w.add("rsa.pkcs1.%s.pem" % what, pem("RSA PRIVATE KEY", flip(pkcs1, middle(fields[index]))), "", what,
              "openssl", rsa_numbers)
    inner_at = children(pkcs8)[2][0]
    inner = children(pkcs8, inner_at)
    w.add("rsa.pkcs8.pem", pem("PRIVATE KEY", pkcs8), "", "as written", "openssl", rsa_numbers)
    for index, what in ((3, "D"), (6, "DP")):
        w.add("rsa.pkcs8.%s.pem" % what, pem("PRIVATE KEY", flip(pkcs8, middle(inner[index]))), "", what, "openssl",
              rsa_numbers)

    # PKCS #8 under PBES2 with AES-256-CBC: the plaintext is the PKCS #8 form above.
    encrypted = run("openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-passout", "pass:" + PASSWORD, "-in",
                    path("rsa.pem"), "-outform", "DER")
    ciphertext_at, ciphertext_length = children(encrypted)[1]
    assert 1 <= ciphertext_length - len(pkcs8) <= 16
    d_start, d_length = inner[3]
    w.add("rsa.pkcs8enc.pem", pem("ENCRYPTED PRIVATE KEY", encrypted), PASSWORD, "as written", "openssl", rsa_numbers)
    w.add("rsa.pkcs8enc.D.pem", pem("ENCRYPTED PRIVATE KEY", flip(encrypted, cbc_damage(ciphertext_at, d_start,
                                                                                          d_length))),
          PASSWORD, "D (CBC block)", "openssl", rsa_numbers)

    # The traditional encryption (DEK-Info, AES-256-CBC) of the PKCS #1 form.
    legacy = run("openssl", "rsa", "-in", path("rsa.pem"), "-traditional", "-aes256", "-passout",
                 "pass:" + PASSWORD)
    headers = "".join(line + "\n" for line in legacy.decode().splitlines()[1:] if ":" in line) + "\n"
    body = pem_body(legacy)
    dp_start, dp_length = fields[6]
    w.add("rsa.legacy.pem", legacy, PASSWORD, "as written", "openssl", rsa_numbers)
    w.add("rsa.legacy.DP.pem", pem("RSA PRIVATE KEY", flip(body, cbc_damage(0, dp_start, dp_length)), headers),
          PASSWORD, "DP (CBC block)", "openssl", rsa_numbers)

    # SEC 1 with its public point (P-256); PKCS #8 (P-384), plain and encrypted.
    run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path("p256.pem"))
    sec1 = run("openssl", "ec", "-in", path("p256.pem"), "-outform", "DER")
    p256_numbers = numbers_of(path("p256.pem"))
    w.add("p256.sec1.pem", pem("EC PRIVATE KEY", sec1), "", "as written", "openssl", p256_numbers)
    w.add("p256.sec1.scalar.pem", pem("EC PRIVATE KEY", flip(sec1, middle(children(sec1)[1]))), "", "scalar",
          "openssl", p256_numbers)
    run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-out", path("p384.pem"))
    p384_numbers = numbers_of(path("p384.pem"))
    ec8 = run("openssl", "pkcs8", "-topk8", "-nocrypt", "-in", path("p384.pem"), "-outform", "DER")
    scalar = children(ec8, children(ec8)[2][0])[1]
    w.add("p384.pkcs8.pem", pem("PRIVATE KEY", ec8), "", "as written", "openssl", p384_numbers)
    w.add("p384.pkcs8.scalar.pem", pem("PRIVATE KEY", flip(ec8, middle(scalar))), "", "scalar", "openssl",
          p384_numbers)
    ec8enc = run("openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-passout", "pass:" + PASSWORD, "-in",
                 path("p384.pem"), "-outform", "DER")
    ciphertext_at, _ = children(ec8enc)[1]
    w.add("p384.pkcs8enc.scalar.pem",
          pem("ENCRYPTED PRIVATE KEY", flip(ec8enc, cbc_damage(ciphertext_at, scalar[0], scalar[1]))), PASSWORD,
          "scalar (CBC block)", "openssl", p384_numbers)


def der_integer(value, raw=None):
    """An INTEGER of the value (two's complement), or of the bytes `raw` as they stand."""
    body = raw if raw is not None else value.to_bytes(value.bit_length() // 8 + 1, "big", signed=True)
    return der_element(0x02, body)


def der_element(tag, body):
    n = len(body)
    length = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes(
        (n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + length + body


def dsa_family(w, folder):
    """A DSA key whose private value X, of a top byte of 0x80 or more, is written without the zero byte that
    keeps the INTEGER positive: a negative X, whose magnitude is the key's own."""
    from cryptography.hazmat.primitives.asymmetric import dsa
    parameters = dsa.generate_parameters(2048)
    while True:
        key = parameters.generate_private_key()
        x = key.private_numbers().x
        if x.bit_length() % 8 == 0:
            break
    numbers = key.private_numbers()
    group = numbers.public_numbers.parameter_numbers
    p, q, g = (der_integer(group.p), der_integer(group.q), der_integer(group.g))
    negative_x = der_integer(None, x.to_bytes(x.bit_length() // 8, "big"))
    # DSAPrivateKey (version, p, q, g, y, x): OpenSSL's legacy reader takes the magnitude, so
    # `cryptography` judges it; PKCS #8 (the value in an OCTET STRING): both refuse it.
    fields = der_integer(0) + p + q + g + der_integer(numbers.public_numbers.y)
    traditional = [der_element(0x30, fields + value) for value in (der_integer(x), negative_x)]
    algorithm = der_element(0x30, bytes.fromhex("06072a8648ce380401") + der_element(0x30, p + q + g))
    pkcs8 = [der_element(0x30, der_integer(0) + algorithm + der_element(0x04, value))
             for value in (der_integer(x), negative_x)]
    with open(os.path.join(folder, "dsa.pem"), "wb") as f:
        f.write(pem("DSA PRIVATE KEY", traditional[0]))
    dsa_numbers = numbers_of(os.path.join(folder, "dsa.pem"))
    w.add("dsa.pkcs1.pem", pem("DSA PRIVATE KEY", traditional[0]), "", "as written", "openssl", dsa_numbers)
    w.add("dsa.pkcs1.negative-X.pem", pem("DSA PRIVATE KEY", traditional[1]), "", "X negative", "cryptography",
          dsa_numbers)
    w.add("dsa.pkcs8.pem", pem("PRIVATE KEY", pkcs8[0]), "", "as written", "openssl", dsa_numbers)
    w.add("dsa.pkcs8.negative-X.pem", pem("PRIVATE KEY", pkcs8[1]), "", "X negative", "openssl", dsa_numbers)


def ssh_family(w, folder):
    def path(name):
        return os.path.join(folder, name)

    for kind, args in (("rsa", ["-t", "rsa", "-b", "2048"]), ("ecdsa", ["-t", "ecdsa", "-b", "384"]),
                       ("ed25519", ["-t", "ed25519"])):
        run("ssh-keygen", "-q", *args, "-N", "", "-C", "damage", "-f", path("ssh-" + kind))
        numbers = numbers_of(path("ssh-" + kind))
        with open(path("ssh-" + kind), "rb") as f:
            original = f.read()
        body = pem_body(original)
        start, length = openssh_section(body)
        # check values, key type, then the key's values as the format lists them
        values, _ = ssh_strings(body, start + 8, {"rsa": 7, "ecdsa": 4, "ed25519": 3}[kind])
        w.add("ssh-%s.key" % kind, original, "", "as written", "cryptography", numbers)
        if kind == "rsa":  # n, e, d, iqmp, p, q
            damaged = {"D": values[3], "iqmp": values[4]}
        elif kind == "ecdsa":  # curve, point, scalar
            damaged = {"scalar": values[3]}
        else:  # public point, then the seed and the point again
            damaged = {"seed": (values[2][0], 32)}
        for what, value in damaged.items():
            w.add("ssh-%s.%s.key" % (kind, what), openssh_armour(flip(body, middle(value))), "", what, "cryptography",
                  numbers)
        if kind == "rsa":
            # The same key under aes256-cbc: the section keeps its layout.
            shutil.copy(path("ssh-rsa"), path("ssh-rsa-enc"))
            run("ssh-keygen", "-q", "-p", "-N", PASSWORD, "-Z", "aes256-cbc", "-f", path("ssh-rsa-enc"))
            with open(path("ssh-rsa-enc"), "rb") as f:
                encrypted = pem_body(f.read())
            enc_start, enc_length = openssh_section(encrypted)
            assert enc_length >= length
            d_start, d_length = values[3]
            at = cbc_damage(enc_start, d_start - start, d_length)
            w.add("ssh-rsa-enc.D.key", openssh_armour(flip(encrypted, at)), PASSWORD, "D (CBC block)", "cryptography",
                  numbers)


def putty_family(w, folder):
    def path(name):
        return os.path.join(folder, name)

    run("puttygen", "-q", "-t", "rsa", "-b", "2048", "-C", "damage", "-o", path("putty.ppk"), "--new-passphrase",
        os.devnull)
    run("puttygen", path("putty.ppk"), "-O", "private-openssh-new", "-o", path("putty.openssh"))
    numbers = numbers_of(path("putty.openssh"))
    with open(path("putty.ppk")) as f:
        lines = f.read().splitlines()
    fields = {line.split(": ", 1)[0]: line.split(": ", 1)[1] for line in lines if ": " in line}
    at = next(i for i, line in enumerate(lines) if line.startswith("Private-Lines:"))
    count = int(fields["Private-Lines"])
    private = base64.b64decode("".join(lines[at + 1:at + 1 + count]))
    public_at = next(i for i, line in enumerate(lines) if line.startswith("Public-Lines:"))
    public = base64.b64decode("".join(lines[public_at + 1:public_at + 1 + int(fields["Public-Lines"])]))

    def string(b):
        return struct.pack(">I", len(b)) + b

    def ppk(private_blob):
        # Version 3 without encryption: HMAC-SHA-256 under an empty key.
        mac = hmac.new(b"", string(b"ssh-rsa") + string(b"none") + string(fields["Comment"].encode()) +
                       string(public) + string(private_blob), hashlib.sha256).hexdigest()
        text = base64.b64encode(private_blob).decode()
        body = [text[i:i + 64] for i in range(0, len(text), 64)]
        out = lines[:at] + ["Private-Lines: %d" % len(body)] + body + ["Private-MAC: " + mac]
        return ("\n".join(out) + "\n").encode()

    values, _ = ssh_strings(private, 0, 4)  # d, p, q, iqmp
    w.add("putty.ppk", ppk(private), "", "as written", "puttygen", numbers)
    for index, what in ((0, "D"), (3, "iqmp")):
        w.add("putty.%s.ppk" % what, ppk(flip(private, middle(values[index]))), "", what, "puttygen", numbers)

    # The SSH.com form puttygen writes: its key blob holds L, then e, d, n, u, q and p, each a bit
    # count and the bytes.
    run("puttygen", path("putty.ppk"), "-O", "private-sshcom", "-o", path("putty.sshcom"))
    with open(path("putty.sshcom"), "rb") as f:
        sshcom = f.read()
    text = sshcom.decode().splitlines()
    head = [line for line in text[1:-1] if ":" in line]
    body = bytearray(base64.b64decode("".join(line for line in text[1:-1] if ":" not in line and line.strip())))
    strings, _ = ssh_strings(body, 8, 3)  # past the magic and the length: type, cipher, key blob
    at = strings[2][0] + 4  # past L
    (e_bits,) = struct.unpack(">I", body[at:at + 4])
    at += 4 + (e_bits + 7) // 8
    (d_bits,) = struct.unpack(">I", body[at:at + 4])
    damaged = flip(body, at + 4 + (d_bits + 7) // 16)
    encoded = base64.b64encode(damaged).decode()
    armour = ["---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----"] + head + \
             [encoded[i:i + 70] for i in range(0, len(encoded), 70)] + ["---- END SSH2 ENCRYPTED PRIVATE KEY ----"]
    w.add("putty.sshcom", sshcom, "", "as written", "puttygen", numbers)
    w.add("putty.D.sshcom", ("\n".join(armour) + "\n").encode(), "", "D", "puttygen", numbers)


def main():
    folder = sys.argv[1]
    w = Writer(folder)
    openssl_family(w, folder)
    dsa_family(w, folder)
    ssh_family(w, folder)
    putty_family(w, folder)
    for row in w.rows:
        print(json.dumps(row))


if __name__ == "__main__":
    main()
