#!/usr/bin/env python3
"""Listens on 127.0.0.1 (port 0), prints "PORT <n>", accepts one connection and runs the TLS
client side over it: writes SIZE bytes of a pattern, reads them back, prints "OK <version>" or the
failure. For a server that connects out."""
import socket
import ssl
import sys


def main():
    size = int(sys.argv[1])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(20)
    print("PORT", listener.getsockname()[1], flush=True)
    raw, _ = listener.accept()
    raw.settimeout(20)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    payload = bytes((i * 11 + 1) & 0xFF for i in range(size))
    with context.wrap_socket(raw, server_hostname="localhost") as tls:
        tls.sendall(payload)
        received = bytearray()
        while len(received) < size:
            chunk = tls.recv(65536)
            if not chunk:
                break
            received += chunk
        print("OK" if bytes(received) == payload else "MISMATCH", tls.version(), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
