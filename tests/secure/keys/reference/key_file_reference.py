"""Key files made by `openssl` and the numbers `cryptography` reads from them.

  key_file_reference.py make <dir>          writes keys of every kind in every form OpenSSL writes
                                            into <dir>; one JSON line per file: file, password,
                                            kind, private flag, numbers (hexadecimal), source
  key_file_reference.py numbers <file> [pw] one JSON line: the numbers `cryptography` reads
  key_file_reference.py vectors <root>      one JSON line per key file of the cryptography-vectors
                                            folders below <root>: file, the password that opens it
                                            and the numbers, or kind "error" when none does

Numbers: rsa n e [d p q]; dsa p q g y [x]; ec pub (uncompressed point) [d]; ed25519 / x25519
pub [priv] (raw bytes). For curves `cryptography` no longer reads (sect233k1) they come from
`openssl pkey -text -noout`.
"""
import json
import os
import re
import subprocess
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import dsa, ec, ed25519, rsa, x25519

PASSWORD = "Zx9-pass"

KEYS = [
    ("rsa2048", ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"]),
    ("dsa2048", None),
    ("p256", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"]),
    ("p384", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"]),
    ("p521", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521"]),
    ("secp256k1", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:secp256k1"]),
    ("sect233k1", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:sect233k1"]),
    ("ed25519", ["-algorithm", "ED25519"]),
    ("x25519", ["-algorithm", "X25519"]),
]


def hx(value):
    return format(value, "x")


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout


def numbers_of(key):
    raw = serialization.Encoding.Raw
    if isinstance(key, rsa.RSAPrivateKey):
        n = key.private_numbers()
        return "rsa", True, {"n": hx(n.public_numbers.n), "e": hx(n.public_numbers.e), "d": hx(n.d), "p": hx(n.p),
                             "q": hx(n.q)}
    if isinstance(key, rsa.RSAPublicKey):
        n = key.public_numbers()
        return "rsa", False, {"n": hx(n.n), "e": hx(n.e)}
    if isinstance(key, dsa.DSAPrivateKey):
        n = key.private_numbers()
        pn = n.public_numbers.parameter_numbers
        return "dsa", True, {"p": hx(pn.p), "q": hx(pn.q), "g": hx(pn.g), "y": hx(n.public_numbers.y), "x": hx(n.x)}
    if isinstance(key, dsa.DSAPublicKey):
        n = key.public_numbers()
        pn = n.parameter_numbers
        return "dsa", False, {"p": hx(pn.p), "q": hx(pn.q), "g": hx(pn.g), "y": hx(n.y)}
    if isinstance(key, ec.EllipticCurvePrivateKey):
        pub = key.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
        return "ec", True, {"pub": pub.hex(), "d": hx(key.private_numbers().private_value)}
    if isinstance(key, ec.EllipticCurvePublicKey):
        pub = key.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
        return "ec", False, {"pub": pub.hex()}
    for kind, private_class, public_class in (("ed25519", ed25519.Ed25519PrivateKey, ed25519.Ed25519PublicKey),
                                              ("x25519", x25519.X25519PrivateKey, x25519.X25519PublicKey)):
        if isinstance(key, private_class):
            return kind, True, {
                "pub": key.public_key().public_bytes(raw, serialization.PublicFormat.Raw).hex(),
                "priv": key.private_bytes(raw, serialization.PrivateFormat.Raw, serialization.NoEncryption()).hex()}
        if isinstance(key, public_class):
            return kind, False, {"pub": key.public_bytes(raw, serialization.PublicFormat.Raw).hex()}
    raise ValueError("unknown key class")


def load(data, password):
    pw = password.encode() if password else None
    loaders = [lambda: serialization.load_pem_private_key(data, pw), lambda: serialization.load_der_private_key(data, pw),
               lambda: serialization.load_ssh_private_key(data, pw),
               lambda: serialization.load_pem_public_key(data), lambda: serialization.load_der_public_key(data)]
    for loader in loaders:
        try:
            return loader()
        except Exception:
            pass
    return None


def text_numbers(path, password, public):
    """The EC numbers `openssl pkey -text` prints (curves cryptography no longer reads)."""
    args = ["pkey", "-in", path, "-text", "-noout"]
    if public:
        args.append("-pubin")
    if password:
        args += ["-passin", "pass:" + password]
    text = openssl(*args).decode()
    if "ASN1 OID" not in text and "Field Type" not in text:
        raise ValueError("not an elliptic-curve key")

    def block(label):
        m = re.search(label + r":\s*\n((?:\s+[0-9a-f:]+\n)+)", text)
        return m.group(1).replace(":", "").replace(" ", "").replace("\n", "") if m else None

    out = {"pub": block("pub")}
    if out["pub"] is None or (not public and block("priv") is None):
        raise ValueError("no elliptic-curve numbers")
    if not public:
        out["d"] = hx(int(block("priv"), 16))
    return "ec", not public, out


def describe(path, password, public_hint):
    with open(path, "rb") as f:
        data = f.read()
    key = load(data, password)
    if key is not None:
        kind, private, numbers = numbers_of(key)
        return {"kind": kind, "private": private, "numbers": numbers, "source": "cryptography"}
    # What cryptography does not read itself (AES-192 legacy PEM, EC PARAMETERS in front), it
    # reads once OpenSSL has rewritten the key.
    # A public key in a block only OpenSSL reads (DSA PUBLIC KEY) needs -pubin.
    for public in ([public_hint] if public_hint else [False, True]):
        args = ["pkey", "-in", path, "-outform", "DER"] + (["-pubin"] if public else [])
        if password:
            args += ["-passin", "pass:" + password]
        try:
            key = load(openssl(*args), None)
        except subprocess.CalledProcessError:
            continue
        if key is not None:
            kind, private, numbers = numbers_of(key)
            return {"kind": kind, "private": private, "numbers": numbers, "source": "openssl+cryptography"}
    kind, private, numbers = text_numbers(path, password, public_hint)
    return {"kind": kind, "private": private, "numbers": numbers, "source": "openssl"}


def make(folder):
    records = []

    def add(name, password=None, public=False):
        record = {"file": name, "password": password or ""}
        record.update(describe(os.path.join(folder, name), password, public))
        records.append(record)

    def write(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    for base, genargs in KEYS:
        key = os.path.join(folder, base + ".pkcs8.pem")
        if genargs is None:
            params = os.path.join(folder, base + ".params")
            openssl("genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048",
                    "-pkeyopt", "dsa_paramgen_q_bits:256", "-out", params)
            openssl("genpkey", "-paramfile", params, "-out", key)
        else:
            openssl("genpkey", *genargs, "-out", key)
        add(base + ".pkcs8.pem")
        write(base + ".pkcs8.der", openssl("pkcs8", "-topk8", "-nocrypt", "-in", key, "-outform", "DER"))
        add(base + ".pkcs8.der")
        write(base + ".spki.pem", openssl("pkey", "-in", key, "-pubout"))
        add(base + ".spki.pem", public=True)
        write(base + ".spki.der", openssl("pkey", "-in", key, "-pubout", "-outform", "DER"))
        add(base + ".spki.der", public=True)
        for v2 in ("aes-128-cbc", "aes-256-cbc", "des3"):
            name = f"{base}.enc-{v2}.pem"
            write(name, openssl("pkcs8", "-topk8", "-in", key, "-v2", v2, "-passout", "pass:" + PASSWORD))
            add(name, PASSWORD)
        # HMAC-SHA-1 is OpenSSL's default PRF, so the file names none.
        name = f"{base}.enc-aes-256-cbc-sha1.pem"
        write(name, openssl("pkcs8", "-topk8", "-in", key, "-v2", "aes-256-cbc", "-v2prf", "hmacWithSHA1",
                            "-passout", "pass:" + PASSWORD))
        add(name, PASSWORD)
        if base == "rsa2048":
            for v1 in ("PBE-SHA1-3DES", "PBE-SHA1-RC2-40", "PBE-SHA1-RC4-128", "PBE-MD5-DES"):
                name = f"{base}.enc-{v1}.pem"
                write(name, openssl("pkcs8", "-topk8", "-provider", "legacy", "-provider", "default", "-in", key,
                                    "-v1", v1, "-passout", "pass:" + PASSWORD))
                add(name, PASSWORD)
        if base in ("ed25519", "x25519"):
            continue
        write(base + ".trad.pem", openssl("pkey", "-in", key, "-traditional"))
        add(base + ".trad.pem")
        write(base + ".trad.der", openssl("pkey", "-in", key, "-traditional", "-outform", "DER"))
        add(base + ".trad.der")
        for cipher in ("aes128", "aes192", "aes256", "des3"):
            name = f"{base}.legacy-{cipher}.pem"
            write(name, openssl("pkey", "-in", key, "-traditional", "-" + cipher, "-passout", "pass:" + PASSWORD))
            add(name, PASSWORD)
        if base == "rsa2048":
            write(base + ".rsapub.pem", openssl("rsa", "-in", key, "-RSAPublicKey_out"))
            add(base + ".rsapub.pem", public=True)
        if base in ("p256", "p384", "p521", "secp256k1", "sect233k1"):
            write(base + ".explicit.pem", openssl("ec", "-in", key, "-param_enc", "explicit"))
            add(base + ".explicit.pem")
            write(base + ".explicit-spki.pem", openssl("ec", "-in", key, "-param_enc", "explicit", "-pubout"))
            add(base + ".explicit-spki.pem", public=True)
    # ecparam -genkey: an EC PARAMETERS block in front of the key.
    for curve in ("prime256v1", "secp384r1"):
        name = f"ecparam-{curve}.pem"
        write(name, openssl("ecparam", "-name", curve, "-genkey"))
        # cryptography skips the parameters block only when it reads the key block alone.
        text = open(os.path.join(folder, name)).read()
        key_block = text[text.index("-----BEGIN EC PRIVATE KEY-----"):]
        write(name + ".key", key_block.encode())
        record = {"file": name, "password": ""}
        record.update(describe(os.path.join(folder, name + ".key"), None, False))
        records.append(record)
    for record in records:
        print(json.dumps(record))


VECTOR_FOLDERS = ["PKCS8", "PEM_Serialization", "DER_Serialization", "Traditional_OpenSSL_Serialization", "EC",
                  "Ed25519", "X25519"]
VECTOR_PASSWORDS = ["", "foobar", "123456", "password", "baz", "a123456", "hunter2", "PolarSSLTest"]


def openssl_load(path, password):
    """The key as OpenSSL (with its legacy provider) reads it, or None."""
    for pub in ([], ["-pubin"]):
        args = ["openssl", "pkey", "-provider", "legacy", "-provider", "default", "-in", path, "-outform", "DER",
                "-passin", "pass:" + password] + pub + (["-pubout"] if pub else [])
        for form in ([], ["-inform", "DER"]):
            out = subprocess.run(args + form, capture_output=True)
            if out.returncode == 0:
                key = load(out.stdout, None)
                if key is not None:
                    return key
    return None


def vectors(root):
    for folder in VECTOR_FOLDERS:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if name.endswith((".txt", ".input")):
                continue
            path = os.path.join(root, folder, name)
            with open(path, "rb") as f:
                data = f.read()
            record = {"file": folder + "/" + name, "password": "", "kind": "error", "private": False, "numbers": {}}
            for password in VECTOR_PASSWORDS:
                key, source = load(data, password), "cryptography"
                if key is None:
                    key, source = openssl_load(path, password), "openssl"
                if key is None:
                    # Explicit and binary-field curves: the numbers OpenSSL prints, when it reads the key.
                    for public in (False, True):
                        try:
                            kind, private, numbers = text_numbers(path, password, public)
                        except (subprocess.CalledProcessError, ValueError):
                            continue
                        if numbers.get("pub"):
                            record.update({"password": password, "kind": kind, "private": private,
                                           "numbers": numbers, "source": "openssl text"})
                            break
                    if record["kind"] != "error":
                        break
                if key is not None:
                    record["source"] = source
                    try:
                        kind, private, numbers = numbers_of(key)
                    except ValueError:
                        break
                    record.update({"password": password, "kind": kind, "private": private, "numbers": numbers})
                    break
            print(json.dumps(record))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "vectors":
        vectors(sys.argv[2])
    elif sys.argv[1] == "numbers":
        print(json.dumps(describe(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None, False)))
