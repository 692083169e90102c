"""Checks Digest Authorization values against RFC 7616 with hashlib.

Reads one JSON object per line from the file named on the command line (method, uri, user,
password, challenge parameters and the Authorization value sent) and prints "ok" or "bad: why"
for each line.
"""
import hashlib
import json
import re
import sys

HASHES = {"MD5": "md5", "SHA-256": "sha256", "SHA-512-256": "sha512_256"}


def h(algorithm, text):
    return hashlib.new(HASHES[algorithm], text.encode("utf-8")).hexdigest()


def parse(value):
    scheme, _, rest = value.partition(" ")
    items = dict(re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', rest) and
                 [(k, a or b) for k, a, b in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', rest)])
    return scheme, items


def check(case):
    algorithm = case["algorithm"]
    scheme, items = parse(case["authorization"])
    if scheme != "Digest":
        return "scheme " + scheme
    realm, nonce = case["realm"], case["nonce"]
    user = case["user"]
    if case.get("userhash"):
        if items.get("userhash") != "true":
            return "userhash item missing"
        if items["username"] != h(algorithm, user + ":" + realm):
            return "hashed user name"
    elif items.get("username") != user:
        return "user name"
    for name in ("realm", "nonce", "uri", "opaque"):
        if items.get(name) != case[name if name != "uri" else "uri"]:
            return name
    if items.get("qop") != "auth" or items.get("nc") != "00000001":
        return "qop or nc"
    cnonce = items.get("cnonce", "")
    if len(cnonce) != len(h(algorithm, "")):
        return "cnonce length"
    ha1 = h(algorithm, user + ":" + realm + ":" + case["password"])
    ha2 = h(algorithm, case["method"] + ":" + case["uri"])
    want = h(algorithm, ":".join([ha1, nonce, "00000001", cnonce, case["qop"], ha2]))
    return "ok" if items.get("response") == want else "response"


with open(sys.argv[1], encoding="utf-8") as cases:
    for line in cases:
        print(check(json.loads(line)))
