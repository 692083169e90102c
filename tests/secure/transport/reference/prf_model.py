"""Key-derivation references for the TLS and SSL 3.0 derivation tests.

The TLS PRFs come from the OpenSSL command line (`openssl kdf ... TLS1-PRF`); the SSL 3.0
formulas of RFC 6101 are written here with hashlib. Reads cases from the file named on the
command line, one per line, and writes "<name> <hex>" for each:

    <name> prf <digest> <secret hex> <label hex> <seed hex> <length>   digest MD5-SHA1, SHA256, SHA384
    <name> ssl3 <secret hex> <seed hex> <length>                    SSL 3.0 key derivation
    <name> ssl3mac <md5|sha1> <key hex> <data hex>                  SSL 3.0 record MAC
    <name> ssl3hs <md5|sha1> <master hex> <data hex>                SSL 3.0 handshake MAC
"""
import hashlib
import subprocess
import sys


def tls_prf(digest, secret, label, seed, length):
    out = subprocess.run(
        ["openssl", "kdf", "-keylen", str(length), "-kdfopt", "digest:" + digest,
         "-kdfopt", "hexsecret:" + secret, "-kdfopt", "hexseed:" + label + seed, "TLS1-PRF"],
        check=True, capture_output=True, text=True).stdout
    return out.strip().replace(":", "").lower()


def ssl3_derive(secret, seed, length):
    out = b""
    i = 1
    while len(out) < length:
        salt = bytes([ord("A") + i - 1]) * i
        out += hashlib.md5(secret + hashlib.sha1(salt + secret + seed).digest()).digest()
        i += 1
    return out[:length]


def pads(name):
    n = 48 if name == "md5" else 40
    return b"\x36" * n, b"\x5c" * n


def ssl3_mac(name, key, data):
    h = getattr(hashlib, name)
    pad1, pad2 = pads(name)
    return h(key + pad2 + h(key + pad1 + data).digest()).digest()


def ssl3_handshake_mac(name, master, data):
    h = getattr(hashlib, name)
    pad1, pad2 = pads(name)
    return h(master + pad2 + h(data + master + pad1).digest()).digest()


def main():
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        name, kind = f[0], f[1]
        if kind == "prf":
            value = tls_prf(f[2], f[3], f[4], f[5], int(f[6]))
        elif kind == "ssl3":
            value = ssl3_derive(bytes.fromhex(f[2]), bytes.fromhex(f[3]), int(f[4])).hex()
        elif kind == "ssl3mac":
            value = ssl3_mac(f[2], bytes.fromhex(f[3]), bytes.fromhex(f[4])).hex()
        elif kind == "ssl3hs":
            value = ssl3_handshake_mac(f[2], bytes.fromhex(f[3]), bytes.fromhex(f[4])).hex()
        else:
            raise SystemExit("unknown case kind " + kind)
        print(name, value)


if __name__ == "__main__":
    main()
