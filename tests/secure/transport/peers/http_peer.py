#!/usr/bin/env python3
"""Loopback HTTP/1.1 server for the HTTP client tests.

Listens on 127.0.0.1 with port 0, prints "READY <port>" and serves keep-alive connections until
killed. Every response carries "X-Connection: <n>", the number of the accepted connection that
served it (from 1), so a test sees whether requests shared a connection. Paths:
  /both     a chunked body whose head also holds a Content-Length
  /chunked  a chunked body of three chunks with a trailer field
  /echo     the request head as received, then the raw body bytes (by Content-Length, or the
            chunked stream up to its end), as the response body
  /redirect/<n>  302 to /redirect/<n-1>; /redirect/0 answers 200
  /self     302 to its own absolute address
  /to?<url> 302 to <url>, with the cookies moved=<this server's port> and second=2 (each with
            attributes); /to/<code>?<url> that status
  /rel/<location>/.../page  302 to the percent-decoded <location> (a relative one is resolved
            against this path); the same path with a query answers "hello <path>?<query>"
  /status/<code>  that status with the body "status <code>" (503 adds Retry-After from ?<s>)
  /once503?<s>[&<tag>]  503 with Retry-After <s> on the first call of the target, 200 afterwards
  /digest   401 with an MD5 Digest challenge until the user u with the password p answers it;
            /digest?echo then answers as /echo
  /tunnel/  a tunnel script: a=c opens a TCP connection to s:p for the session id, a=t answers
            "OK:<n>\n<idle>\n", a=r the bytes waiting (up to 25 at a time with --read-limit),
            a=w sends the body, a=s "OK:" when bytes wait, a=l "OK:", a=x closes
  /keepalives        the number of keep-alive requests seen
  /refuse-keepalive  answers every later keep-alive with "ER:keep-alive refused"; with ?<n> only
            those of tunnel <n>
  /hold-keepalives   holds every later keep-alive's answer until /release-keepalives (60 s at
            most), its head coming a field a second meanwhile; /held-keepalives answers how many
            are held
  /end-tunnel?<n>    closes tunnel <n>'s connection and forgets it: the script answers every later
            request of that tunnel "ER:no such port"
  /refuse-waits      answers every later a=s at once with "ER:no data"; /waits counts the a=s
            requests
  /cut-read?<n>[&chunked]  the next a=r answer that carries data promises its whole body (by its
            Content-Length, or chunked as one chunk) but ends after <n> bytes of it with its connection
  /hold-connects     holds every later a=c and a=t until /release-connects (60 s at most); the
            answers are then as usual; /held-connects answers how many are held
  /silent   never answers
  /big/<code>?<n>  that status with a body of <n> bytes "b", written 64 KiB at a time; /bigsent
            answers how many of them went out (once that answer has ended, at most 10 s later)
  /file     the bytes of the file named by --serve-file
  other     "hello <path>" with a Content-Length
An a=r answer waits up to 2 s for a first byte (--read-wait <s>), then answers what came. With
--split-reads <n> an a=r answer has no length and ends with its connection: "OK:" and the
first <n> bytes waiting, then 0.5 s later the rest (the bytes waiting are read until none came for
0.2 s). A HEAD request gets the head of the GET answer alone. --idle-timeout closes a connection that
stays silent that many seconds. --tls-cert and --tls-key
serve https instead (Python's ssl, TLS 1.2 and 1.3); the server names that clients announced are
listed by /sni, and /reused tells whether the connection's TLS session was resumed. With --twin
a second listener on another port shares that TLS set-up (a session of either resumes on both);
/twin answers its port.
"""
import argparse
import hashlib
import itertools
import re
import select
from urllib.parse import unquote
import socket
import socketserver
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler

COUNTER = itertools.count(1)
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    body_taken = True  # set per request by do_GET

    def setup(self):
        if hasattr(self.request, "do_handshake"):
            self.request.settimeout(20)
            self.request.do_handshake()
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with LOCK:
            self.number = next(COUNTER)

    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", headers=()):
        # A request body no handler read is read first, as a server keeping the connection
        # must: left unread, it would be taken for the next request.
        if not self.body_taken:
            self.raw_body()
        self.send_response(code)
        self.send_header("X-Connection", str(self.number))
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def raw_body(self):
        self.body_taken = True
        if self.headers.get("Transfer-Encoding", "").lower().endswith("chunked"):
            data = b""
            while True:
                line = self.rfile.readline()
                data += line
                size = int(line.split(b";")[0], 16)
                if size == 0:
                    while True:
                        trailer = self.rfile.readline()
                        data += trailer
                        if trailer in (b"\r\n", b""):
                            return data
                data += self.rfile.read(size + 2)
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def echo(self):
        head = self.requestline + "\r\n" + "".join("%s: %s\r\n" % item for item in self.headers.items()) + "\r\n"
        self.answer(200, head.encode() + self.raw_body())

    def check_digest(self):
        value = self.headers.get("Authorization", "")
        if not value.startswith("Digest "):
            return False
        items = dict((k, a or b) for k, a, b in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', value[7:]))
        md5 = lambda t: hashlib.md5(t.encode()).hexdigest()
        ha1 = md5("u:zone:p")
        ha2 = md5(self.command + ":" + items.get("uri", ""))
        want = md5(":".join([ha1, "n0nce", items.get("nc", ""), items.get("cnonce", ""), "auth", ha2]))
        return items.get("uri") == self.path and items.get("response") == want

    def do_GET(self):
        self.body_taken = False
        path, _, query = self.path.partition("?")
        if path == "/echo":
            self.echo()
            return
        if path.startswith("/redirect/"):
            left = int(path.rsplit("/", 1)[1])
            if left == 0:
                self.answer(200, b"arrived")
            else:
                self.answer(302 if left % 2 else 301, b"", [("Location", "/redirect/%d" % (left - 1))])
            return
        if path == "/self":
            self.answer(302, b"", [("Location", "http://%s/self" % self.headers["Host"])])
            return
        if path == "/to" or path.startswith("/to/"):
            code = int(path[4:]) if path.startswith("/to/") else 302
            cookie = "moved=%d; Path=/; Expires=Wed, 21 Oct 2037 07:28:00 GMT; HttpOnly" % self.server.server_address[1]
            self.answer(code, b"", [("Location", query), ("Set-Cookie", cookie), ("Set-Cookie", "second=2; Secure")])
            return
        if path.startswith("/rel/") and path.endswith("/page") and not query:
            self.answer(302, b"", [("Location", unquote(path.split("/")[2]))])
            return
        if path.startswith("/status/"):
            code = int(path.rsplit("/", 1)[1])
            extra = [("Retry-After", query)] if query else []
            self.answer(code, b"status %d" % code, extra)
            return
        if path == "/once503":
            # Once per target: "&<tag>" after the seconds makes another.
            with LOCK:
                first = self.path not in SEEN
                SEEN.add(self.path)
            if first:
                self.answer(503, b"busy", [("Retry-After", query.partition("&")[0])])
            else:
                self.answer(200, b"recovered")
            return
        if path == "/digest":
            if self.check_digest():
                if query == "echo":
                    self.echo()
                else:
                    self.answer(200, b"authorized")
            else:
                self.answer(401, b"who are you", [("WWW-Authenticate", 'Digest realm="zone", nonce="n0nce", qop="auth", algorithm=MD5')])
            return
        if path == "/file" and SERVED_FILE:
            with open(SERVED_FILE, "rb") as served:
                self.answer(200, served.read(), [("Content-Type", "application/pkix-crl")])
            return
        if path == "/reused":
            self.answer(200, str(getattr(self.request, "session_reused", False)).encode())
            return
        if path == "/twin":
            self.answer(200, str(TWIN_PORT[0]).encode())
            return
        if path == "/sni":
            self.answer(200, ",".join(SERVER_NAMES).encode())
            return
        if path == "/keepalives":
            self.answer(200, str(len(KEEPALIVES)).encode())
            return
        if path == "/refuse-keepalive":
            global REFUSE_KEEPALIVE
            if query:
                REFUSED_TUNNELS.add(int(query))
            else:
                REFUSE_KEEPALIVE = True
            self.answer(200, b"refusing")
            return
        verb, _, gate = path[1:].partition("-")
        if gate in GATES and verb in ("hold", "release", "held"):
            release, held = GATES[gate]
            if verb == "hold":
                release.clear()
                self.answer(200, b"holding")
            elif verb == "release":
                release.set()
                self.answer(200, b"released")
            else:
                self.answer(200, str(held[0]).encode())
            return
        if path == "/end-tunnel":
            with LOCK:
                target = TUNNELS.pop(int(query), None)
            if target is not None:
                end_connection(target)
            self.answer(200, b"ended")
            return
        if path == "/refuse-waits":
            REFUSE_WAITS.set()
            self.answer(200, b"refusing")
            return
        if path == "/waits":
            self.answer(200, str(WAITS[0]).encode())
            return
        if path == "/cut-read":
            n, _, framing = query.partition("&")
            CUT_READ[:] = [int(n), framing == "chunked"]
            self.answer(200, b"cutting")
            return
        if path.startswith("/tunnel"):
            self.tunnel(dict(p.split("=", 1) for p in query.split("&") if "=" in p))
            return
        if path == "/silent":
            time.sleep(60)
            return
        if path.startswith("/big/"):
            self.big(int(path.rsplit("/", 1)[1]), int(query or "0"))
            return
        if path == "/bigsent":
            BIG_DONE.wait(10)
            self.answer(200, str(BIG_SENT[0]).encode())
            return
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
            if self.command == "HEAD":
                body = b""
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)


    def big(self, code, size):
        if not self.body_taken:
            self.raw_body()
        BIG_DONE.clear()
        sent = 0
        try:
            self.send_response(code)
            self.send_header("X-Connection", str(self.number))
            self.send_header("Content-Length", str(size))
            self.end_headers()
            piece = b"b" * 65536
            while sent < size:
                count = min(len(piece), size - sent)
                self.wfile.write(piece[:count])
                sent += count
        except OSError:
            # The client stopped reading and closed.
            self.close_connection = True
        finally:
            BIG_SENT[0] = sent
            BIG_DONE.set()

    def tunnel(self, q):
        action = q.get("a")
        if action in ("c", "t") and not RELEASE_CONNECTS.is_set():
            with LOCK:
                HELD_CONNECTS[0] += 1
            try:
                RELEASE_CONNECTS.wait(60)
            finally:
                with LOCK:
                    HELD_CONNECTS[0] -= 1
        if action == "c":
            target = socket.create_connection((unquote(q["s"]), int(q["p"])))
            checked = threading.Event()
            with LOCK:
                number = len(TUNNELS) + 1
                TUNNELS[number] = target
                SESSIONS[unquote(q["id"])] = number
                CHECKED[number] = checked
            # A script holds its connect request while the tunnel starts: answering before the
            # client's check would end the attempt and make it open a second tunnel.
            checked.wait(5)
            self.answer(200, b"OK:")
            return
        if action == "t":
            number = SESSIONS.get(unquote(q.get("id", "")))
            if number is None:
                self.answer(200, b"ER:no such session")
            else:
                self.answer(200, b"OK:%d\n%d\n" % (number, IDLE_LIMIT))
                CHECKED[number].set()
            return
        number = int(q.get("port", "0"))
        target = TUNNELS.get(number)
        if action == "s":
            with LOCK:
                WAITS[0] += 1
            if REFUSE_WAITS.is_set():
                self.answer(200, b"ER:no data")
                return
        if target is None:
            self.answer(200, b"ER:no such port")
            return
        try:
            self.relay(action, number, target)
        except (OSError, ValueError):
            # Ended meanwhile (/end-tunnel).
            self.answer(200, b"ER:no such port")

    def relay(self, action, number, target):
        if action == "w":
            target.sendall(self.raw_body())
            self.answer(200, b"OK:")
        elif action == "r" and SPLIT_READS:
            data = b""
            target.settimeout(2)
            try:
                data = target.recv(READ_LIMIT)
                target.settimeout(0.2)
                while True:
                    more = target.recv(READ_LIMIT)
                    if not more:
                        break
                    data += more
            except socket.timeout:
                pass
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"OK:" + data[:SPLIT_READS])
            self.wfile.flush()
            time.sleep(0.5)
            self.wfile.write(data[SPLIT_READS:])
            self.close_connection = True
        elif action == "r":
            target.settimeout(READ_WAIT)
            try:
                data = target.recv(READ_LIMIT)
            except socket.timeout:
                data = b""
            with LOCK:
                cut = CUT_READ[:] if data else []
                if cut:
                    CUT_READ[:] = []
            if cut:
                self.cut_answer(b"OK:" + data, *cut)
            else:
                self.answer(200, b"OK:" + data)
        elif action == "s":
            ready = select.select([target], [], [], 0.5)[0]
            self.answer(200, b"OK:" if ready else b"NO:")
        elif action == "l":
            with LOCK:
                KEEPALIVES.append(time.time())
            if not RELEASE_KEEPALIVES.is_set():
                self.held_keepalive()
                return
            refused = REFUSE_KEEPALIVE or number in REFUSED_TUNNELS
            self.answer(200, b"ER:keep-alive refused" if refused else b"OK:")
        elif action == "x":
            end_connection(target)
            self.answer(200, b"OK:")
        else:
            self.answer(200, b"XX:abc")

    def cut_answer(self, body, n, chunked):
        # The answer promises the whole body (by its length, or as one chunk) and ends after n bytes
        # of it with its connection.
        self.send_response(200)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"%x\r\n" % len(body) + body[:n])
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:n])
        self.wfile.flush()
        self.close_connection = True

    def held_keepalive(self):
        # The head comes a field every second until the release (60 s at most), so no read of the
        # client's waits long enough to time out; then the answer as usual.
        with LOCK:
            HELD_KEEPALIVES[0] += 1
        try:
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            for _ in range(60):
                self.wfile.flush()
                if RELEASE_KEEPALIVES.wait(1):
                    break
                self.wfile.write(b"X-Held: 1\r\n")
            number = int(dict(p.split("=", 1) for p in self.path.partition("?")[2].split("&") if "=" in p).get("port", "0"))
            refused = REFUSE_KEEPALIVE or number in REFUSED_TUNNELS
            body = b"ER:keep-alive refused" if refused else b"OK:"
            self.wfile.write(b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
            self.wfile.flush()
        except OSError:
            pass
        finally:
            with LOCK:
                HELD_KEEPALIVES[0] -= 1
        self.close_connection = True

    do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_GET


def end_connection(target):
    # Shut down first: a request of the tunnel waiting in recv on it ends at once.
    try:
        target.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    target.close()


SEEN = set()
BIG_SENT = [0]
BIG_DONE = threading.Event()
TUNNELS = {}
SESSIONS = {}
CHECKED = {}
KEEPALIVES = []
REFUSE_KEEPALIVE = False
REFUSED_TUNNELS = set()
RELEASE_KEEPALIVES = threading.Event()
RELEASE_KEEPALIVES.set()
HELD_KEEPALIVES = [0]
REFUSE_WAITS = threading.Event()
CUT_READ = []  # [n, chunked] for the next a=r answer carrying data (/cut-read)
WAITS = [0]
RELEASE_CONNECTS = threading.Event()
RELEASE_CONNECTS.set()
HELD_CONNECTS = [0]
# /hold-<gate>, /release-<gate> and /held-<gate>: the event that lets the held requests go on, and
# how many wait for it.
GATES = {"keepalives": (RELEASE_KEEPALIVES, HELD_KEEPALIVES), "connects": (RELEASE_CONNECTS, HELD_CONNECTS)}
SPLIT_READS = 0
READ_WAIT = 2.0
IDLE_LIMIT = 120
READ_LIMIT = 65536
SERVED_FILE = None
SERVER_NAMES = []
TWIN_PORT = [0]


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Many tunnel requests at once: a full backlog would hold a connect for a second.
    request_queue_size = 128


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--idle-timeout", type=float, default=None)
    parser.add_argument("--serve-file", default=None)
    parser.add_argument("--idle-limit", type=int, default=120)
    parser.add_argument("--read-limit", type=int, default=65536)
    parser.add_argument("--split-reads", type=int, default=0)
    parser.add_argument("--read-wait", type=float, default=2.0)
    parser.add_argument("--tls-cert", default=None)
    parser.add_argument("--tls-key", default=None)
    parser.add_argument("--twin", action="store_true")
    args = parser.parse_args()
    global SERVED_FILE, IDLE_LIMIT, READ_LIMIT, SPLIT_READS, READ_WAIT
    IDLE_LIMIT, READ_LIMIT, SPLIT_READS = args.idle_limit, args.read_limit, args.split_reads
    READ_WAIT = args.read_wait
    SERVED_FILE = args.serve_file
    Handler.timeout = args.idle_timeout
    server = Server(("127.0.0.1", 0), Handler)
    if args.tls_cert:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(args.tls_cert, args.tls_key)
        context.sni_callback = lambda sock, name, ctx: SERVER_NAMES.append(name or "")
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        if args.twin:
            twin = Server(("127.0.0.1", 0), Handler)
            twin.socket = context.wrap_socket(twin.socket, server_side=True, do_handshake_on_connect=False)
            TWIN_PORT[0] = twin.server_address[1]
            threading.Thread(target=twin.serve_forever, daemon=True).start()
    print("READY", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
