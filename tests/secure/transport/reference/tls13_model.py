#!/usr/bin/env python3
"""Reference for the TLS 1.3 key schedule tests, written from RFC 8446 section 7 and RFC 5869
over the `cryptography` package and `openssl kdf`. Reads one case per line from the file named
on the command line and prints one line per case: the case name, then hexadecimal results."""
import subprocess
import sys

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand

HASHES = {"sha256": hashes.SHA256, "sha384": hashes.SHA384}


def h(name, data):
    d = hashes.Hash(HASHES[name]())
    d.update(data)
    return d.finalize()


def mac(name, key, data):
    m = hmac.HMAC(key, HASHES[name]())
    m.update(data)
    return m.finalize()


def extract(name, salt, ikm):
    return mac(name, salt if salt else b"\0" * HASHES[name].digest_size, ikm)


def expand(name, prk, info, length):
    return HKDFExpand(HASHES[name](), length, info).derive(prk)


def label(name, secret, lab, context, length):
    full = b"tls13 " + lab
    info = length.to_bytes(2, "big") + bytes([len(full)]) + full + bytes([len(context)]) + context
    return expand(name, secret, info, length)


def openssl_label(name, secret, lab, context, length):
    out = subprocess.run(
        ["openssl", "kdf", "-keylen", str(length), "-kdfopt", "digest:" + name.upper(),
         "-kdfopt", "mode:EXPAND_ONLY", "-kdfopt", "hexkey:" + secret.hex(),
         "-kdfopt", "prefix:tls13 ", "-kdfopt", "label:" + lab.decode(),
         "-kdfopt", "hexdata:" + context.hex(), "TLS13-KDF"],
        check=True, capture_output=True, text=True).stdout
    return bytes.fromhex(out.strip().replace(":", ""))


def schedule(name, psk, shared, h_sh, h_sf, h_cf):
    n = HASHES[name].digest_size
    empty = h(name, b"")
    early = extract(name, b"", psk if psk else b"\0" * n)
    out = []
    if psk:
        binder_key = label(name, early, b"res binder", empty, n)
        out += [binder_key, label(name, binder_key, b"finished", b"", n)]
    derived = label(name, early, b"derived", empty, n)
    hs = extract(name, derived, shared)
    c_hs = label(name, hs, b"c hs traffic", h_sh, n)
    s_hs = label(name, hs, b"s hs traffic", h_sh, n)
    master = extract(name, label(name, hs, b"derived", empty, n), b"\0" * n)
    c_ap = label(name, master, b"c ap traffic", h_sf, n)
    s_ap = label(name, master, b"s ap traffic", h_sf, n)
    res = label(name, master, b"res master", h_cf, n)
    out += [c_hs, s_hs, c_ap, s_ap, res,
            label(name, c_ap, b"traffic upd", b"", n), label(name, s_ap, b"traffic upd", b"", n)]
    # record keys (AES-256 sized) of the server handshake secret, Finished of both sides
    out += [label(name, s_hs, b"key", b"", 32), label(name, s_hs, b"iv", b"", 12)]
    for secret in (c_hs, s_hs):
        out.append(mac(name, label(name, secret, b"finished", b"", n), h_sf))
    # a Finished after the handshake is keyed from the application secret
    out.append(mac(name, label(name, c_ap, b"finished", b"", n), h_cf))
    return out


def binder(name, resumption, nonce, data):
    n = HASHES[name].digest_size
    psk = label(name, resumption, b"resumption", nonce, n)
    early = extract(name, b"", psk)
    binder_key = label(name, early, b"res binder", h(name, b""), n)
    return mac(name, label(name, binder_key, b"finished", b"", n), h(name, data))


def main():
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        case, op, name = f[0], f[1], f[2]

        def b(i):
            return b"" if f[i] == "-" else bytes.fromhex(f[i])

        if op == "extract":
            res = [extract(name, b(3), b(4))]
        elif op == "expand":
            res = [expand(name, b(3), b(4), int(f[5]))]
        elif op == "label":
            length = int(f[6])
            res = [openssl_label(name, b(3), b(4), b(5), length), label(name, b(3), b(4), b(5), length)]
        elif op == "schedule":
            res = schedule(name, *[b(i) for i in range(3, 8)])
        elif op == "binder":
            res = [binder(name, b(3), b(4), b(5))]
        else:
            raise SystemExit("unknown op " + op)
        print(case, *[r.hex() or "-" for r in res])


main()
