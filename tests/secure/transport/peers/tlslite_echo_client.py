#!/usr/bin/env python3
"""A tlslite-ng client for the server tests, for what the system OpenSSL no longer speaks:
tlslite_echo_client.py PORT VERSION CIPHER KEYEX SIZE [RECORD_SIZE_LIMIT]
VERSION is ssl3, tls1.0, tls1.1 or tls1.2; CIPHER a tlslite cipher name (rc4, 3des, aes128gcm,
...); KEYEX rsa, dhe_rsa or ecdhe_rsa. Writes SIZE bytes in three writes (three records at
least), reads them back, prints "OK <version> <cipher>" or the failure."""
import socket
import sys

from tlslite import HandshakeSettings, TLSConnection

VERSIONS = {"ssl3": (3, 0), "tls1.0": (3, 1), "tls1.1": (3, 2), "tls1.2": (3, 3)}


def main():
    port, version, cipher, keyex, size = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
    settings = HandshakeSettings()
    settings.minVersion = settings.maxVersion = VERSIONS[version]
    settings.cipherNames = [cipher]
    settings.keyExchangeNames = [keyex]
    settings.macNames = ["sha", "md5", "sha256", "sha384", "aead"]
    if len(sys.argv) > 6:
        settings.record_size_limit = int(sys.argv[6])
    raw = socket.create_connection(("127.0.0.1", int(port)), timeout=20)
    connection = TLSConnection(raw)
    connection.handshakeClientCert(settings=settings)
    payload = bytes((i * 13 + 5) & 0xFF for i in range(size))
    # Three writes: the last two of a few hundred bytes at most, the first (full-size records) the rest.
    tail = min(size // 3, 500)
    for part in (payload[:size - 2 * tail], payload[size - 2 * tail:size - tail], payload[size - tail:]):
        connection.write(part)
    received = bytearray()
    while len(received) < size:
        chunk = connection.read(max=65536)
        if not chunk:
            break
        received += chunk
    if bytes(received) != payload:
        print("MISMATCH", len(received))
        return 1
    print("OK", connection.getVersionName(), connection.getCipherName(), flush=True)
    connection.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
