#!/usr/bin/env python3
"""A relay between one client and a TLS server that rewrites the server's first flight:
ccs_relay.py UPSTREAM_PORT [--hello-request front|own]
Listens on 127.0.0.1, prints "PORT <n>", takes one connection and connects it to the server on
UPSTREAM_PORT. The server's records go to the client as they come, but for its first
ChangeCipherSpec, which is held back and sent after the record that follows it (under TLS 1.3 the
one that carries EncryptedExtensions). With --hello-request the ChangeCipherSpec passes in place
and a HelloRequest goes to the client before the server's first handshake record instead: inside
that record, before its first message (front), or in a record of its own (own). Everything else
passes as it is, both ways."""
import socket
import sys
import threading


def pass_bytes(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def pass_records_moving_ccs(source, target):
    """Passes the server's records, its first ChangeCipherSpec after the record behind it; then the
    rest as it comes."""
    pending, held = b"", None
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            pending += data
            out = b""
            while len(pending) >= 5 and len(pending) >= 5 + int.from_bytes(pending[3:5], "big"):
                size = 5 + int.from_bytes(pending[3:5], "big")
                record, pending = pending[:size], pending[size:]
                if record[0] == 20 and held is None:
                    held = record
                    continue
                out += record
                if held is not None:
                    target.sendall(out + held + pending)
                    pass_bytes(source, target)
                    return
            target.sendall(out)
    except OSError:
        pass
    try:
        target.shutdown(socket.SHUT_WR)
    except OSError:
        pass


HELLO_REQUEST = b"\x00\x00\x00\x00"


def pass_records_with_hello_request(source, target, mode):
    """Passes the server's records with a HelloRequest before its first handshake record; then the
    rest as it comes."""
    pending = b""
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            pending += data
            if len(pending) < 5 or len(pending) < 5 + int.from_bytes(pending[3:5], "big"):
                continue
            size = 5 + int.from_bytes(pending[3:5], "big")
            header, body, rest = pending[:5], pending[5:size], pending[size:]
            if header[0] != 22:
                target.sendall(pending)
                pass_bytes(source, target)
                return
            if mode == "front":
                body = HELLO_REQUEST + body
                first = header[:3] + len(body).to_bytes(2, "big") + body
            else:
                first = header[:3] + len(HELLO_REQUEST).to_bytes(2, "big") + HELLO_REQUEST + header + body
            target.sendall(first + rest)
            pass_bytes(source, target)
            return
    except OSError:
        pass
    try:
        target.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def main():
    upstream = int(sys.argv[1])
    hello_request = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "--hello-request" else None
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    print("PORT", listener.getsockname()[1], flush=True)
    client, _ = listener.accept()
    server = socket.create_connection(("127.0.0.1", upstream), timeout=30)
    client.settimeout(30)
    threads = [threading.Thread(target=pass_bytes, args=(client, server)),
               threading.Thread(target=pass_records_with_hello_request, args=(server, client, hello_request))
               if hello_request else threading.Thread(target=pass_records_moving_ccs, args=(server, client))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return 0


if __name__ == "__main__":
    sys.exit(main())
