#!/usr/bin/env python3
"""A tlslite-ng TLS 1.3 client for a server that asks for its certificate:
tlslite_certificate_client.py PORT [CHAIN KEY]
CHAIN is a PEM file of the client's certificate and the ones above it, KEY its private key; without
them the client answers the request with an empty Certificate. tlslite sends its compatibility
ChangeCipherSpec in its second flight, just before its Finished (after its CertificateVerify, or
after its Certificate when it has none). Sends a line "ping", reads five bytes back and prints
"OK <version> <bytes read>" or the failure."""
import socket
import sys

from tlslite import HandshakeSettings, TLSConnection, X509CertChain, parsePEMKey


def main():
    port = int(sys.argv[1])
    chain = key = None
    if len(sys.argv) > 3:
        with open(sys.argv[2]) as f:
            chain = X509CertChain()
            chain.parsePemList(f.read())
        with open(sys.argv[3]) as f:
            key = parsePEMKey(f.read(), private=True)
    settings = HandshakeSettings()
    settings.minVersion = settings.maxVersion = (3, 4)
    # tlslite compresses its Certificate when its own hello offers compression, whatever the
    # server's request says: offer none.
    settings.certificate_compression_send = []
    settings.certificate_compression_receive = []
    raw = socket.create_connection(("127.0.0.1", port), timeout=20)
    connection = TLSConnection(raw)
    try:
        connection.handshakeClientCert(chain, key, settings=settings)
        connection.write(b"ping\n")
        echo = connection.read(max=5, min=5)
        version = connection.getVersionName()
        connection.close()
    except Exception as e:  # the failure is the output
        print("FAILED", type(e).__name__, e, flush=True)
        return 1
    print("OK", version, echo.decode(errors="replace").strip(), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
