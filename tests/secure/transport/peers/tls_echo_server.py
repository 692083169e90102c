#!/usr/bin/env python3
"""A TLS echo server on Python's ssl module for the client tests.

Usage: tls_echo_server.py CERT KEY CHAIN KEYLOG [tls1_2|tls1_3|any] [small-buffers]
Listens on 127.0.0.1 with a free port and prints "PORT <n>"; for every connection it prints the
server_name the client sent ("SNI <name>" or "SNI -"), then echoes every byte back until the
client closes, and answers close_notify. The secrets of each connection go to KEYLOG (NSS format).
With small-buffers each connection's socket buffers are 64 KiB each way (no growth), so that a
client's write of a few hundred KiB is sent only while the client reads its echo.
"""
import socket
import ssl
import sys
import threading


def main():
    cert, key, chain, keylog = sys.argv[1:5]
    version = sys.argv[5] if len(sys.argv) > 5 else "any"
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    with open(cert) as c, open(chain) as i, open(keylog + ".pem", "w") as out:
        out.write(c.read() + i.read())
    context.load_cert_chain(keylog + ".pem", key)
    context.keylog_filename = keylog
    if version == "tls1_2":
        context.maximum_version = ssl.TLSVersion.TLSv1_2
    elif version == "tls1_3":
        context.minimum_version = ssl.TLSVersion.TLSv1_3

    def on_name(sock, name, ctx):
        print("SNI", name if name else "-", flush=True)

    context.sni_callback = on_name
    listener = socket.socket()
    if len(sys.argv) > 6 and sys.argv[6] == "small-buffers":
        for option in (socket.SO_RCVBUF, socket.SO_SNDBUF):
            listener.setsockopt(socket.SOL_SOCKET, option, 65536)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("PORT", listener.getsockname()[1], flush=True)

    def serve(raw):
        try:
            with context.wrap_socket(raw, server_side=True) as tls:
                while True:
                    data = tls.recv(65536)
                    if not data:
                        break
                    tls.sendall(data)
                try:
                    tls.unwrap()
                except (ssl.SSLError, OSError):
                    pass
        except (ssl.SSLError, OSError) as e:
            print("ERROR", e, flush=True)

    while True:
        raw, _ = listener.accept()
        threading.Thread(target=serve, args=(raw,), daemon=True).start()


if __name__ == "__main__":
    main()
