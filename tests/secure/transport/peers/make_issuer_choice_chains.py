#!/usr/bin/env python3
"""Makes chains in which a certificate's issuer must be chosen among certificates of one subject name,
and prints a JSON manifest of them.

Usage: make_issuer_choice_chains.py <folder>
Each case is written as PEM files into <folder>; the manifest is one line:
  {"cases": [{"name", "leaf", "received": [files after the leaf, in sent order],
              "trusted": [files, in store order], "valid": expected verdict,
              "openssl": openssl's verdict}]}
openssl takes the first certificate of a name that is current (or whose key identifier fits) and
does not try the next one when its signature fails: where two of a name are current and no key
identifier tells them apart, it refuses a chain that has a valid way through the second.
Every case is made twice, with and without subject and authority key identifiers. The cases:
  cross-signed root after the intermediates (the store holds the self-signed root, or the
  cross-signer's root, or neither); an expired namesake of the intermediate (another key, or the
  same key) or a current one of another key sent before the real one, or alone; a store holding
  two roots of one name during a rollover (an expired one of another key first, a current one of
  another key first, or the old one alone). The leaves are for DNS localhost, serverAuth.
"""
import datetime
import json
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)
OUT = ""
SERIAL = [100]


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Zibex Issuer Choice"),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def make(file, subject, key, issuer, issuer_key, ca, key_ids, expired=False):
    SERIAL[0] += 1
    start, end = (NOW - 400 * DAY, NOW - 30 * DAY) if expired else (NOW - DAY, NOW + 365 * DAY)
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(key.public_key())
         .serial_number(SERIAL[0]).not_valid_before(start).not_valid_after(end)
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if ca:
        b = b.add_extension(x509.KeyUsage(True, False, False, False, False, True, True, False, False), critical=True)
    else:
        b = (b.add_extension(x509.KeyUsage(True, False, True, False, False, False, False, False, False), critical=True)
             .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost")]), critical=False)
             .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False))
    if key_ids:
        b = (b.add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
             .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer_key.public_key()),
                            critical=False))
    cert = b.sign(issuer_key, hashes.SHA256())
    with open(os.path.join(OUT, file), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    return file


def new_key():
    return ec.generate_private_key(ec.SECP256R1())


def cases_for(ids):
    tag = "ids" if ids else "noids"
    f = lambda base: "%s_%s.pem" % (tag, base)
    root_key, other_root_key, stray_key = new_key(), new_key(), new_key()
    inter_key, old_inter_key, leaf_key, old_root_key = new_key(), new_key(), new_key(), new_key()
    root_name, other_root_name = name("Choice Root %s" % tag), name("Choice Other Root %s" % tag)
    inter_name = name("Choice Intermediate %s" % tag)
    root = make(f("root"), root_name, root_key, root_name, root_key, True, ids)
    other_root = make(f("other_root"), other_root_name, other_root_key, other_root_name, other_root_key, True, ids)
    stray = make(f("stray_root"), name("Choice Stray Root %s" % tag), stray_key, name("Choice Stray Root %s" % tag),
                 stray_key, True, ids)
    cross = make(f("cross"), root_name, root_key, other_root_name, other_root_key, True, ids)
    inter = make(f("inter"), inter_name, inter_key, root_name, root_key, True, ids)
    old_inter = make(f("old_inter"), inter_name, old_inter_key, root_name, root_key, True, ids, expired=True)
    expired_inter = make(f("expired_inter"), inter_name, inter_key, root_name, root_key, True, ids, expired=True)
    other_inter = make(f("other_inter"), inter_name, old_inter_key, root_name, root_key, True, ids)
    leaf = make(f("leaf"), name("localhost"), leaf_key, inter_name, inter_key, False, ids)
    old_root = make(f("old_root"), root_name, old_root_key, root_name, old_root_key, True, ids, expired=True)
    other_current_root = make(f("other_current_root"), root_name, old_root_key, root_name, old_root_key, True, ids)
    # (name, received, trusted, valid, valid for openssl)
    rows = [
        ("cross-signed root after the intermediates, self-signed root trusted", [inter, cross], [root], True, True),
        ("cross-signed root after the intermediates, cross-signer trusted", [inter, cross], [other_root], True, True),
        ("cross-signed root after the intermediates, neither trusted", [inter, cross], [stray], False, False),
        ("expired namesake intermediate of another key first", [old_inter, inter], [root], True, True),
        ("expired namesake intermediate of the same key first", [expired_inter, inter], [root], True, True),
        ("current namesake intermediate of another key first", [other_inter, inter], [root], True, ids),
        ("namesake intermediate of another key alone", [other_inter], [root], False, False),
        ("rollover: expired root of another key first", [inter], [old_root, root], True, True),
        ("rollover: current root of another key first", [inter], [other_current_root, root], True, ids),
        ("rollover: the old root alone", [inter], [old_root], False, False),
    ]
    return [{"name": "%s (%s)" % (n, "key identifiers" if ids else "no key identifiers"), "leaf": leaf,
             "received": r, "trusted": t, "valid": v, "openssl": o} for n, r, t, v, o in rows]


def main():
    global OUT
    OUT = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)
    cases = cases_for(True) + cases_for(False)
    sys.stdout.write(json.dumps({"cases": cases}) + "\n")


if __name__ == "__main__":
    sys.exit(main())
