#!/usr/bin/env python3
"""Loopback peers for the transport tests: an echo server, a SOCKS4/4a/5 and HTTP CONNECT proxy
(optionally asking for a user and password; --connect-reply sets its answer to a CONNECT it carries
out), and a scripted peer that answers fixed bytes (a script too long for a command line comes
from a file).

Every mode listens on the given address with port 0, prints "READY <port>" and serves until
killed. The proxy and the scripted peer append, per connection, one line of hex holding the
bytes the client sent before the relay (or the script) ended to the --record file. With --tls-cert
and --tls-key the scripted peer speaks TLS (Python's ssl) and ends each connection without
close_notify. After its script the peer closes (--tail close), echoes, drains, sends its FIN and
holds the connection unread for 10 s (half-close), or resets the connection (reset).
"""
import argparse
import base64
import json
import socket
import ssl
import struct
import sys
import threading
import time


def recv_exact(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise EOFError("peer closed")
        data += chunk
    return data


def recv_until(conn, marker, limit=65536):
    data = b""
    while marker not in data:
        chunk = conn.recv(1)
        if not chunk:
            raise EOFError("peer closed")
        data += chunk
        if len(data) > limit:
            raise ValueError("too long")
    return data


def relay(a, b):
    def pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join()


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, data):
        if not self.path:
            return
        with self.lock, open(self.path, "a") as f:
            f.write(data.hex() + "\n")


def serve(listener, handler):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handler, args=(conn,), daemon=True).start()


def echo_handler(conn):
    with conn:
        try:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                conn.sendall(data)
        except OSError:
            pass


class Proxy:
    def __init__(self, args, recorder):
        self.args = args
        self.recorder = recorder

    def handle(self, conn):
        seen = bytearray()

        def take(count):
            data = recv_exact(conn, count)
            seen.extend(data)
            return data

        with conn:
            try:
                first = take(1)[0]
                if first == 4:
                    target = self.socks4(conn, take)
                elif first == 5:
                    target = self.socks5(conn, take)
                else:
                    target = self.http(conn, seen)
            except (EOFError, ValueError, OSError):
                self.recorder.write(bytes(seen))
                return
            self.recorder.write(bytes(seen))
            if target is None:
                return
            relay(conn, target)
            target.close()

    def connect(self, host, port):
        try:
            return socket.create_connection((host, port), timeout=5)
        except OSError:
            return None

    def socks4(self, conn, take):
        _cmd, port = struct.unpack(">BH", take(3))
        ip = take(4)
        user = b""
        while True:
            c = take(1)
            if c == b"\0":
                break
            user += c
        host = socket.inet_ntoa(ip)
        if ip[:3] == b"\0\0\0" and ip[3] != 0:  # 4a: the name follows
            name = b""
            while True:
                c = take(1)
                if c == b"\0":
                    break
                name += c
            host = name.decode()
        if self.args.user is not None and user.decode() != self.args.user:
            conn.sendall(bytes([0, 91, 0, 0, 0, 0, 0, 0]))
            return None
        target = self.connect(host, port)
        conn.sendall(bytes([0, 90 if target else 91, 0, 0, 0, 0, 0, 0]))
        return target

    def socks5(self, conn, take):
        count = take(1)[0]
        methods = take(count)
        want = 2 if self.args.user is not None else 0
        if want not in methods:
            conn.sendall(b"\x05\xff")
            return None
        conn.sendall(bytes([5, want]))
        if want == 2:
            take(1)
            user = take(take(1)[0])
            password = take(take(1)[0])
            ok = user.decode() == self.args.user and password.decode() == self.args.password
            conn.sendall(b"\x01\x00" if ok else b"\x01\x01")
            if not ok:
                return None
        _ver, _cmd, _rsv, kind = take(4)
        if kind == 1:
            host = socket.inet_ntoa(take(4))
        elif kind == 4:
            host = socket.inet_ntop(socket.AF_INET6, take(16))
        else:
            host = take(take(1)[0]).decode()
        port = struct.unpack(">H", take(2))[0]
        target = self.connect(host, port)
        if target is None:
            conn.sendall(b"\x05\x05\x00\x01\0\0\0\0\0\0")
            return None
        conn.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01" + struct.pack(">H", port))
        return target

    def http(self, conn, seen):
        head = recv_until(conn, b"\r\n\r\n")
        seen.extend(head)
        text = (b"C" + head).decode("latin-1")
        lines = text.split("\r\n")
        _method, target, _version = lines[0].split(" ")
        if self.args.user is not None:
            expected = "Basic " + base64.b64encode(f"{self.args.user}:{self.args.password}".encode()).decode()
            given = [l.split(":", 1)[1].strip() for l in lines[1:] if l.lower().startswith("proxy-authorization:")]
            if given != [expected]:
                conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"peer\"\r\n\r\n")
                return None
        host, port = target.rsplit(":", 1)
        out = self.connect(host.strip("[]"), int(port))
        if out is None:
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\n\r\n")
            return None
        conn.sendall(self.args.connect_reply.encode("latin-1"))
        return out


def script_handler(steps, tail, recorder, context):
    def handle(conn):
        seen = bytearray()
        if context is not None:
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                conn.close()
                return
        # Closing a TLS connection here sends no close_notify: the script's end is a bare close.
        with conn:
            try:
                for step in steps:
                    want = step["recv"]
                    if want == "header":
                        seen.extend(recv_until(conn, b"\r\n\r\n"))
                    else:
                        # Into the record as it comes: a client that stops short is recorded
                        # with what it sent.
                        while want > 0:
                            chunk = conn.recv(min(want, 65536))
                            if not chunk:
                                raise EOFError("peer closed")
                            seen.extend(chunk)
                            want -= len(chunk)
                    for i, chunk in enumerate(step.get("send", [])):
                        if i:
                            time.sleep(0.05)
                        conn.sendall(bytes.fromhex(chunk))
                recorder.write(bytes(seen))
                if tail == "echo":
                    echo_handler(conn)
                elif tail == "drain":
                    while conn.recv(65536):
                        pass
                elif tail == "half-close":
                    # The answer ends with a FIN, but the socket stays open unread for 10 s (a
                    # server whose handle lingers), then closes.
                    conn.shutdown(socket.SHUT_WR)
                    time.sleep(10)
                elif tail == "reset":
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except (EOFError, ValueError, OSError):
                recorder.write(bytes(seen))
    return handle


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["echo", "proxy", "script"])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--record")
    parser.add_argument("--steps", default="[]", help="the script as JSON, or @FILE holding it")
    parser.add_argument("--tail", default="close", choices=["close", "echo", "drain", "half-close", "reset"])
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--connect-reply", default="HTTP/1.1 200 Connection established\r\n\r\n",
                        help="the HTTP proxy's answer to a CONNECT it carries out")
    args = parser.parse_args()
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, 0))
    listener.listen(64)
    recorder = Recorder(args.record)
    if args.mode == "echo":
        handler = echo_handler
    elif args.mode == "proxy":
        handler = Proxy(args, recorder).handle
    else:
        context = None
        if args.tls_cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.tls_cert, args.tls_key)
        steps = args.steps
        if steps.startswith("@"):
            with open(steps[1:]) as f:
                steps = f.read()
        handler = script_handler(json.loads(steps), args.tail, recorder, context)
    print("READY", listener.getsockname()[1], flush=True)
    serve(listener, handler)


if __name__ == "__main__":
    sys.exit(main())
