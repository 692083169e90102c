#!/usr/bin/env python3
"""A tlslite-ng client that reports the key-exchange group a server gave it:
tlslite_group_client.py PORT VERSION KEYEX CURVES DHGROUPS [SHARES]
VERSION is tls1.2 or tls1.3; KEYEX, CURVES, DHGROUPS and SHARES are comma-separated tlslite names
(KEYEX: ecdhe_rsa, dhe_rsa, rsa; an empty list is "-"). Sends "ping", reads the echo and prints
"OK <version> <group>" where group is the curve name, or "ffdhe<bits>" for a DHE prime, or the
failure. tlslite itself refuses a curve or share it did not offer."""
import socket
import sys

from tlslite import HandshakeSettings, TLSConnection
from tlslite.constants import GroupName

VERSIONS = {"tls1.2": (3, 3), "tls1.3": (3, 4)}


def names(argument):
    return [] if argument == "-" else argument.split(",")


def main():
    port, version, keyex, curves, dh_groups = sys.argv[1:6]
    settings = HandshakeSettings()
    settings.minVersion = settings.maxVersion = VERSIONS[version]
    settings.keyExchangeNames = names(keyex)
    settings.eccCurves = names(curves)
    settings.dhGroups = names(dh_groups)
    settings.keyShares = names(sys.argv[6]) if len(sys.argv) > 6 else []
    raw = socket.create_connection(("127.0.0.1", int(port)), timeout=20)
    connection = TLSConnection(raw)
    try:
        connection.handshakeClientCert(settings=settings)
        connection.write(b"ping\n")
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = connection.read(max=4096)
            if not chunk:
                break
            answer += chunk
    except Exception as error:  # the peer's verdict is the test's subject
        print("FAILED", type(error).__name__, error, flush=True)
        return 1
    if connection.ecdhCurve is not None:
        group = GroupName.toStr(connection.ecdhCurve)
    else:
        group = "ffdhe%d" % connection.dhGroupSize
    print("OK", connection.getVersionName(), group, answer.decode().strip(), flush=True)
    connection.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
