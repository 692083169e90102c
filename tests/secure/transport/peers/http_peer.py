#!/usr/bin/env python3
"""Loopback HTTP/1.1 server for the HTTP client tests.

Listens on 127.0.0.1 with port 0, prints "READY <port>" and serves keep-alive connections until
killed. Every response carries "X-Connection: <n>", the number of the accepted connection that
served it (from 1), so a test sees whether requests shared a connection. Paths:
  /both     a chunked body whose head also holds a Content-Length
  /chunked  a chunked body of three chunks with a trailer field
  other     "hello <path>" with a Content-Length
--idle-timeout closes a connection that stays silent that many seconds.
"""
import argparse
import itertools
import socket
import socketserver
import sys
import threading
from http.server import BaseHTTPRequestHandler

COUNTER = itertools.count(1)
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with LOCK:
            self.number = next(COUNTER)

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("X-Connection", str(self.number))
        if self.path == "/both":
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Content-Length", "5")
            self.end_headers()
            self.wfile.write(b"5\r\nhello\r\n0\r\n\r\n")
        elif self.path == "/chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"3\r\nabc\r\n2;ext=1\r\nde\r\n1\r\nf\r\n0\r\nX-Trailer: t\r\n\r\n")
        else:
            body = ("hello " + self.path).encode()
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--idle-timeout", type=float, default=None)
    args = parser.parse_args()
    Handler.timeout = args.idle_timeout
    server = Server(("127.0.0.1", 0), Handler)
    print("READY", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
