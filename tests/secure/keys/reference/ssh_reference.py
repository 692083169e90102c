"""SSH key files read by independent code for the keys suite.

  ssh_reference.py numbers <file> <password|->   the private key's numbers, read by cryptography
      (OpenSSH containers and PEM), one "name=hex" line each: RSA n e d p q, DSA p q g y x,
      ECDSA curve x y d, Ed25519 seed pub
  ssh_reference.py paramiko <file> <password|->  paramiko's Ed25519Key: its public Base64
"""
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import dsa, ec, ed25519, rsa


def hexint(v):
    return v.to_bytes(max(1, (v.bit_length() + 7) // 8), "big").hex()


def load(path, password):
    data = open(path, "rb").read()
    if b"OPENSSH PRIVATE KEY" in data:
        return serialization.load_ssh_private_key(data, password)
    return serialization.load_pem_private_key(data, password)


def main():
    mode, path, password = sys.argv[1], sys.argv[2], sys.argv[3]
    password = None if password == "-" else password.encode()
    if mode == "paramiko":
        import paramiko
        print(paramiko.Ed25519Key(filename=path, password=password).get_base64())
        return
    key = load(path, password)
    if isinstance(key, rsa.RSAPrivateKey):
        n = key.private_numbers()
        out = {"n": n.public_numbers.n, "e": n.public_numbers.e, "d": n.d, "p": n.p, "q": n.q}
    elif isinstance(key, dsa.DSAPrivateKey):
        n = key.private_numbers()
        pn = n.public_numbers.parameter_numbers
        out = {"p": pn.p, "q": pn.q, "g": pn.g, "y": n.public_numbers.y, "x": n.x}
    elif isinstance(key, ec.EllipticCurvePrivateKey):
        n = key.private_numbers()
        print("curve=" + key.curve.name)
        out = {"x": n.public_numbers.x, "y": n.public_numbers.y, "d": n.private_value}
    elif isinstance(key, ed25519.Ed25519PrivateKey):
        raw = serialization.Encoding.Raw
        seed = key.private_bytes(raw, serialization.PrivateFormat.Raw, serialization.NoEncryption())
        pub = key.public_key().public_bytes(raw, serialization.PublicFormat.Raw)
        print("seed=" + seed.hex())
        print("pub=" + pub.hex())
        return
    else:
        raise SystemExit("unknown key kind")
    for name, value in out.items():
        print(name + "=" + hexint(value))


if __name__ == "__main__":
    main()
