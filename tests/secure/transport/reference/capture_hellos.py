"""Captures real ClientHellos on loopback and lists their extensions with an independent parser.

capture_hellos.py <folder>: a listener records the first handshake message each client sends
(openssl s_client in several modes, one of them resuming an openssl s_server session, Python's
ssl module, tlslite-ng) and closes. For every client <name>.bin holds the handshake message and
<name>.txt one line per extension in order:
  <code> <value>
where GREASE codes are written as G and the value is the canonical form the C++ test compares:
names joined by ',' (server_name, ALPN), known group / scheme codes in hex (supported_groups,
signature_algorithms), a bit set as a decimal (supported_versions, psk modes, point formats), '-'
for the others.
"""
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

GREASE = {0x0A0A + i * 0x1010 for i in range(16)}
GROUPS = set(range(1, 15)) | set(range(15, 26)) | {29} | set(range(256, 261))
SCHEMES = {0x0401, 0x0501, 0x0601, 0x0403, 0x0503, 0x0603, 0x0804, 0x0805, 0x0806, 0x0809, 0x080A, 0x080B,
           0x0807, 0x0201, 0x0203}


def listen():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    s.listen(1)
    s.settimeout(20)
    return s


def first_message(server):
    conn, _ = server.accept()
    conn.settimeout(10)
    records = b''
    body = b''
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            raise RuntimeError('closed before a full hello')
        records += chunk
        body = b''
        at = 0
        while at + 5 <= len(records) and at + 5 + int.from_bytes(records[at + 3:at + 5], 'big') <= len(records):
            n = int.from_bytes(records[at + 3:at + 5], 'big')
            body += records[at + 5:at + 5 + n]
            at += 5 + n
        if len(body) >= 4 and len(body) >= 4 + int.from_bytes(body[1:4], 'big'):
            break
    conn.close()
    return body[:4 + int.from_bytes(body[1:4], 'big')]


def u16(b, at):
    return int.from_bytes(b[at:at + 2], 'big')


def describe(code, data):
    if code == 0 or code == 16:  # server_name, ALPN
        names, at = [], 2
        while at < len(data):
            if code == 0:
                n = u16(data, at + 1)
                names.append(data[at + 3:at + 3 + n].decode())
                at += 3 + n
            else:
                n = data[at]
                names.append(data[at + 1:at + 1 + n].decode())
                at += 1 + n
        return ','.join(names) if names else '-'
    if code in (10, 13, 50):
        known = GROUPS if code == 10 else SCHEMES
        codes = [u16(data, at) for at in range(2, 2 + u16(data, 0), 2)]
        return ','.join('%04x' % c for c in codes if c in known) or '-'
    if code == 43:
        bits = 0
        for at in range(1, 1 + data[0], 2):
            v = u16(data, at)
            if 0x0301 <= v <= 0x0304:
                bits |= 1 << (v - 0x0300)
        return str(bits)
    if code in (11, 45):
        bits = 0
        for v in data[1:1 + data[0]]:
            if v < (3 if code == 11 else 2):
                bits |= 1 << v
        return str(bits)
    return '-'


def listing(message):
    b = message[4:]
    at = 2 + 32
    at += 1 + b[at]
    at += 2 + u16(b, at)
    at += 1 + b[at]
    end = at + 2 + u16(b, at)
    at += 2
    lines = []
    while at < end:
        code, n = u16(b, at), u16(b, at + 2)
        data = b[at + 4:at + 4 + n]
        lines.append('%s %s' % ('G' if code in GREASE else str(code), describe(code, data)))
        at += 4 + n
    return '\n'.join(lines) + '\n'


def capture(start_client):
    server = listen()
    port = server.getsockname()[1]
    stop = start_client(port)
    try:
        return first_message(server)
    finally:
        server.close()
        stop()


def openssl_client(*args):
    def start(port):
        p = subprocess.Popen(['openssl', 's_client', '-connect', '127.0.0.1:%d' % port, *args],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return lambda: (p.kill(), p.wait())
    return start


def thread_client(run):
    def start(port):
        t = threading.Thread(target=lambda: _quiet(run, port), daemon=True)
        t.start()
        return lambda: t.join(10)
    return start


def _quiet(run, port):
    try:
        run(port)
    except Exception:
        pass


def python_ssl(port):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(['h2', 'http/1.1'])
    with socket.create_connection(('127.0.0.1', port), timeout=10) as s:
        with context.wrap_socket(s, server_hostname='python.test'):
            pass


def tlslite_client(port):
    from tlslite.api import HandshakeSettings, TLSConnection
    settings = HandshakeSettings()
    with socket.create_connection(('127.0.0.1', port), timeout=10) as s:
        TLSConnection(s).handshakeClientCert(settings=settings, serverName='tlslite.test', alpn=[b'http/1.1'])


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def resumption_client():
    """A TLS 1.3 session from openssl s_server kept with -sess_out, offered again with -sess_in:
    that hello carries pre_shared_key."""
    folder = tempfile.mkdtemp()
    key, cert, session = (os.path.join(folder, n) for n in ('key.pem', 'cert.pem', 'session.pem'))
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
                    '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=localhost'],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port = free_port()
    server = subprocess.Popen(['openssl', 's_server', '-accept', '127.0.0.1:%d' % port, '-cert', cert, '-key', key,
                               '-tls1_3', '-quiet'], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        for _ in range(50):
            try:
                socket.create_connection(('127.0.0.1', port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        # Q after a pause: the client has the ticket, then writes the session and quits.
        client = subprocess.Popen(['openssl', 's_client', '-connect', '127.0.0.1:%d' % port, '-tls1_3',
                                   '-sess_out', session], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        time.sleep(1)
        client.communicate(b'Q\n', timeout=10)
    finally:
        server.kill()
        server.wait()
    start = openssl_client('-tls1_3', '-sess_in', session)

    def start_and_clean(port):
        stop = start(port)
        return lambda: (stop(), shutil.rmtree(folder, ignore_errors=True))
    return start_and_clean


CLIENTS = {
    'openssl_tls12': openssl_client('-tls1_2'),
    'openssl_tls13': openssl_client('-tls1_3', '-servername', 'example.test', '-alpn', 'h2,http/1.1'),
    'openssl_groups': openssl_client('-groups', 'P-384:ffdhe2048'),
    'openssl_resumption': None,
    'python_ssl': thread_client(python_ssl),
    'tlslite': thread_client(tlslite_client),
}


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    clients = dict(CLIENTS)
    try:
        import tlslite  # noqa: F401
    except ImportError:
        print('tlslite-ng is not installed: its ClientHello is not captured', file=sys.stderr)
        del clients['tlslite']
    for name, client in clients.items():
        if client is None:
            client = resumption_client()
        message = capture(client)
        with open(os.path.join(folder, name + '.bin'), 'wb') as f:
            f.write(message)
        with open(os.path.join(folder, name + '.txt'), 'w') as f:
            f.write(listing(message))


if __name__ == '__main__':
    main()
