#!/usr/bin/env python3
"""A TLS 1.2 server on OpenSSL's libssl (through ctypes) that asks its clients for a renegotiation
every EVERY bytes it receives, for the client tests.

Usage: renegotiating_server.py CHAIN KEY EVERY guarded|eager echo|http
Listens on 127.0.0.1 with a free port and prints "PORT <n>". `guarded` asks only while no
renegotiation is pending; `eager` asks at every EVERY bytes, also while one is pending (libssl then
sends another HelloRequest, which may reach a client inside the handshake the first one began).
`echo` sends every byte back; `http` reads requests with a Content-Length body (the renegotiations
count body bytes) and answers each with "<body length> <Adler-32 of the body>". Each renegotiation
completed prints "RENEGOTIATED <its number on the connection>"; at the end of each connection it
prints "END asked=<requests> done=<renegotiations completed>" (handshakes libssl reported done, less
the first); a failure prints "ERROR <libssl's reason>".
"""
import ctypes
import ctypes.util
import socket
import sys
import threading
import zlib

SSL_FILETYPE_PEM = 1
SSL_CTRL_SET_MAX_PROTO_VERSION = 124
TLS1_2_VERSION = 0x0303
SSL_ERROR_ZERO_RETURN = 6
SSL_CB_HANDSHAKE_DONE = 0x20
INFO_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_int)

ssl = ctypes.CDLL(ctypes.util.find_library("ssl") or "libssl.so.3")
crypto = ctypes.CDLL(ctypes.util.find_library("crypto") or "libcrypto.so.3")
for name, restype, argtypes in [
    ("TLS_server_method", ctypes.c_void_p, []),
    ("SSL_CTX_new", ctypes.c_void_p, [ctypes.c_void_p]),
    ("SSL_CTX_ctrl", ctypes.c_long, [ctypes.c_void_p, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]),
    ("SSL_CTX_use_certificate_chain_file", ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p]),
    ("SSL_CTX_use_PrivateKey_file", ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]),
    ("SSL_new", ctypes.c_void_p, [ctypes.c_void_p]),
    ("SSL_free", None, [ctypes.c_void_p]),
    ("SSL_set_fd", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
    ("SSL_accept", ctypes.c_int, [ctypes.c_void_p]),
    ("SSL_read", ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]),
    ("SSL_write", ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]),
    ("SSL_get_error", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
    ("SSL_renegotiate", ctypes.c_int, [ctypes.c_void_p]),
    ("SSL_renegotiate_pending", ctypes.c_int, [ctypes.c_void_p]),
    ("SSL_CTX_set_info_callback", None, [ctypes.c_void_p, INFO_CALLBACK]),
    ("SSL_get_peer_finished", ctypes.c_size_t, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]),
    ("SSL_shutdown", ctypes.c_int, [ctypes.c_void_p]),
]:
    function = getattr(ssl, name)
    function.restype = restype
    function.argtypes = argtypes
crypto.ERR_get_error.restype = ctypes.c_ulong
crypto.ERR_error_string_n.argtypes = [ctypes.c_ulong, ctypes.c_char_p, ctypes.c_size_t]


def reason():
    code = crypto.ERR_get_error()
    text = ctypes.create_string_buffer(256)
    crypto.ERR_error_string_n(code, text, len(text))
    return text.value.decode() if code else "connection lost"


lock = threading.Lock()
connections = {}  # SSL pointer -> Connection, for the info callback


@INFO_CALLBACK
def on_info(pointer, where, _):
    """Counts handshakes by the client's Finished: libssl reports the sending of a HelloRequest
    as a handshake done too."""
    if not where & SSL_CB_HANDSHAKE_DONE:
        return
    with lock:
        connection = connections.get(pointer)
    if connection is None:
        return
    finished = ctypes.create_string_buffer(64)
    length = ssl.SSL_get_peer_finished(pointer, finished, len(finished))
    if finished.raw[:length] != connection.finished:
        connection.finished = finished.raw[:length]
        connection.handshakes += 1
        if connection.handshakes > 1:
            print("RENEGOTIATED %d" % (connection.handshakes - 1), flush=True)


class Connection:
    def __init__(self, context, raw, every, eager):
        self.raw = raw
        self.ssl = ssl.SSL_new(context)
        ssl.SSL_set_fd(self.ssl, raw.fileno())
        with lock:
            connections[self.ssl] = self
        self.every, self.eager = every, eager
        self.counted = 0
        self.asked = 0
        self.handshakes = 0
        self.finished = b""
        self.buffer = ctypes.create_string_buffer(65536)

    def read(self):
        """Up to 64 KiB; b"" at the client's close_notify, None at a failure."""
        n = ssl.SSL_read(self.ssl, self.buffer, len(self.buffer))
        if n > 0:
            return self.buffer.raw[:n]
        if ssl.SSL_get_error(self.ssl, n) == SSL_ERROR_ZERO_RETURN:
            return b""
        print("ERROR", reason(), flush=True)
        return None

    def count(self, n):
        """Counts received bytes; asks for a renegotiation at each multiple of EVERY passed."""
        before = self.counted // self.every
        self.counted += n
        if self.counted // self.every > before and (self.eager or not ssl.SSL_renegotiate_pending(self.ssl)):
            ssl.SSL_renegotiate(self.ssl)
            self.asked += 1

    def write(self, data):
        if data and ssl.SSL_write(self.ssl, data, len(data)) <= 0:
            print("ERROR", reason(), flush=True)
            return False
        return True

    def echo(self):
        while True:
            data = self.read()
            if not data:
                return
            self.count(len(data))
            if not self.write(data):
                return

    def http(self):
        pending = b""
        while True:
            while b"\r\n\r\n" not in pending:
                data = self.read()
                if not data:
                    return
                pending += data
            head, pending = pending.split(b"\r\n\r\n", 1)
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            checksum = zlib.adler32(b"")
            got = 0
            while got < length:
                if not pending:
                    pending = self.read()
                    if not pending:
                        return
                take = pending[: length - got]
                pending = pending[len(take):]
                checksum = zlib.adler32(take, checksum)
                got += len(take)
                self.count(len(take))
            body = b"%d %d" % (got, checksum)
            answer = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body
            if not self.write(answer):
                return

    def serve(self, mode):
        try:
            if ssl.SSL_accept(self.ssl) != 1:
                print("ERROR", reason(), flush=True)
                return
            self.echo() if mode == "echo" else self.http()
            ssl.SSL_shutdown(self.ssl)
        finally:
            print("END asked=%d done=%d" % (self.asked, max(self.handshakes - 1, 0)), flush=True)
            with lock:
                connections.pop(self.ssl, None)
            ssl.SSL_free(self.ssl)
            self.raw.close()


def main():
    chain, key, every, policy, mode = sys.argv[1:6]
    context = ssl.SSL_CTX_new(ssl.TLS_server_method())
    ssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, None)
    ssl.SSL_CTX_set_info_callback(context, on_info)
    if ssl.SSL_CTX_use_certificate_chain_file(context, chain.encode()) != 1 or \
            ssl.SSL_CTX_use_PrivateKey_file(context, key.encode(), SSL_FILETYPE_PEM) != 1:
        print("ERROR", reason(), flush=True)
        return
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("PORT", listener.getsockname()[1], flush=True)
    while True:
        raw, _ = listener.accept()
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)  # an echo is not held for an acknowledgement
        connection = Connection(context, raw, int(every), policy == "eager")
        threading.Thread(target=connection.serve, args=(mode,), daemon=True).start()


if __name__ == "__main__":
    main()
