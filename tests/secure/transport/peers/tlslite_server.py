#!/usr/bin/env python3
"""A tlslite-ng echo server for what OpenSSL does not offer (SSL 3.0, RC4, ffdhe3072 shares...).

Usage: tlslite_server.py CHAIN_PEM KEY_PEM SETTINGS_JSON
SETTINGS_JSON keys (all optional): min, max ([3, n]), ciphers, macs, kx (tlslite names), groups
(eccCurves), dh (dhGroups), shares (keyShares), record_size_limit, ems (false: no extended master secret, which
tlslite would otherwise negotiate even under SSL 3.0), anon (true: anonymous DH), tickets (true: TLS 1.3
tickets under one key for the server's life, so they resume).
Prints "PORT <n>", then serves one connection at a time: the handshake, an echo of every byte until
the client closes, close_notify. A failed connection prints "ERROR <text>".
"""
import json
import os
import socket
import sys
import traceback

from tlslite import HandshakeSettings, TLSConnection, X509CertChain, parsePEMKey


def main():
    chain_path, key_path, raw = sys.argv[1:4]
    options = json.loads(raw)
    with open(chain_path) as f:
        chain = X509CertChain()
        chain.parsePemList(f.read())
    with open(key_path) as f:
        key = parsePEMKey(f.read(), private=True)
    settings = HandshakeSettings()
    if "min" in options:
        settings.minVersion = tuple(options["min"])
    if "max" in options:
        settings.maxVersion = tuple(options["max"])
    for name, attribute in (("ciphers", "cipherNames"), ("macs", "macNames"), ("kx", "keyExchangeNames"),
                            ("groups", "eccCurves"), ("dh", "dhGroups"), ("shares", "keyShares")):
        if name in options:
            setattr(settings, attribute, options[name])
    if "record_size_limit" in options:
        settings.record_size_limit = options["record_size_limit"]
    if options.get("ems") is False:
        settings.useExtendedMasterSecret = False
    if options.get("tickets"):
        settings.ticketKeys = [bytearray(os.urandom(32))]
    anon = options.get("anon", False)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print("PORT", listener.getsockname()[1], flush=True)
    while True:
        raw_socket, _ = listener.accept()
        connection = TLSConnection(raw_socket)
        try:
            if anon:
                connection.handshakeServer(anon=True, settings=settings)
            else:
                connection.handshakeServer(certChain=chain, privateKey=key, settings=settings)
            print("CONNECTED", connection.version, connection.getCipherName(), flush=True)
            while True:
                data = connection.recv(65536)
                if not data:
                    break
                connection.sendall(data)
            connection.close()
        except Exception as e:  # any failure ends this connection only
            print("ERROR", type(e).__name__, e, flush=True)
            traceback.print_exc(file=sys.stdout)
            sys.stdout.flush()
        finally:
            raw_socket.close()


if __name__ == "__main__":
    main()
