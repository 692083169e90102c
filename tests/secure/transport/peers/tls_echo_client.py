#!/usr/bin/env python3
"""A Python ssl client for the server tests: connects to 127.0.0.1:PORT under one TLS version,
writes SIZE bytes of a fixed pattern, reads as many back and checks them, writes the session's
secrets to KEYLOG, and prints "OK <version> <cipher>" or the failure."""
import socket
import ssl
import sys


def main():
    port, version, size, keylog = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    fixed = {"1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}[version]
    context.minimum_version = fixed
    context.maximum_version = fixed
    context.keylog_filename = keylog
    payload = bytes((i * 7 + 3) & 0xFF for i in range(size))
    with socket.create_connection(("127.0.0.1", port), timeout=20) as raw:
        with context.wrap_socket(raw, server_hostname="localhost") as tls:
            tls.sendall(payload)
            received = bytearray()
            while len(received) < size:
                chunk = tls.recv(65536)
                if not chunk:
                    break
                received += chunk
            if bytes(received) != payload:
                print("MISMATCH", len(received))
                return 1
            print("OK", tls.version(), tls.cipher()[0], flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
