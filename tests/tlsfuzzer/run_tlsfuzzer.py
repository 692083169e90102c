#!/usr/bin/env python3
"""Runs a chosen set of tlsfuzzer scripts against tls_test_server on 127.0.0.1.

Each row of SCRIPTS names a script, its arguments and a time limit; conversations that are known to
fail are passed to the script as expected failures (-x), so the script itself fails when one of
them starts to pass. The server's certificate and a client's (RSA-2048 under a test CA) are made
with the openssl command line. The run ends with one line "N passed, N failed".

usage: run_tlsfuzzer.py SERVER TLSFUZZER_DIR [--python PYTHON] [--jobs N] [NAME...]

TLSFUZZER_DIR is a checkout of the tlsfuzzer suite (its git repository, tlsfuzzer/tlsfuzzer on
GitHub); the environment variable ZBX_TLSFUZZER_DIR, when set, takes its place. The scripts run with
PYTHON (default: this interpreter), which must hold tlslite-ng 0.9 and ecdsa. Without the suite or
without that interpreter the run is skipped (exit 77), saying why; under CI=true it fails instead
(exit 1), so that CI never passes without the group.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

# The signature schemes of this server's CertificateRequest under TLS 1.2 and, with the SHA-1 ones
# for certificates (RFC 8446, 4.2.3), under TLS 1.3.
TLS12_CR_SIGALGS = ("rsa_pkcs1_sha256 rsa_pkcs1_sha384 rsa_pkcs1_sha512 ecdsa_secp256r1_sha256 ecdsa_secp384r1_sha384 "
                    "ecdsa_secp521r1_sha512 rsa_pss_rsae_sha256 rsa_pss_rsae_sha384 rsa_pss_rsae_sha512 "
                    "rsa_pss_pss_sha256 rsa_pss_pss_sha384 rsa_pss_pss_sha512 ed25519")
TLS13_CR_SIGALGS = TLS12_CR_SIGALGS.replace(" ed25519", " rsa_pkcs1_sha1 ecdsa_sha1 ed25519")

# name, arguments, time limit in seconds, and optionally:
#   "xfail": {conversation: why} - known to fail; passed as -x, so the script fails once one passes;
#   "skip": {conversation: why} - not for this server's setup; passed as -e;
#   "server": "echo" for the echo server, "renegotiation" for the HTTP one that lets a client
#             renegotiate, "client-certificate" for the HTTP one that asks every client for its
#             certificate (the default is the HTTP one that refuses to renegotiate and asks none).
# The random cases of the fuzzers are bounded with -n; the seeds are the scripts' own. In the
# arguments {client_key} and {client_cert} stand for the client's key and certificate files.
SCRIPTS = [
    # Conversations and the protocol versions.
    ("test-conversation", [], 60),
    ("test-tls13-conversation", [], 60),
    ("test-version-numbers", [], 60),
    ("test-tls13-version-negotiation", ["-n", "40"], 90),
    ("test-tls13-legacy-version", [], 60),
    # Records: empty and zero-length records, fragmentation, overflows, content types.
    ("test-zero-length-data", [], 60),
    ("test-tls13-zero-length-data", [], 60),
    ("test-tls13-empty-alert", [], 60),
    ("test-tls13-multiple-ccs-messages", [], 60),
    ("test-tls13-ccs", [], 60),
    ("test-record-layer-fragmentation", [], 90),
    ("test-tls13-record-layer-limits", [], 90),
    ("test-tls13-record-padding", [], 90),
    ("test-invalid-content-type", [], 60),
    ("test-tls13-zero-content-type", [], 60),
    ("test-tls13-unencrypted-alert", [], 60),
    ("test-tls13-finished-plaintext", [], 60),
    ("test-tls13-lengths", ["-n", "30"], 120, {"server": "echo"}),
    ("test-tls13-0rtt-garbage", [], 60),
    # Record protection fuzzers.
    ("test-fuzzed-plaintext", ["-n", "30"], 120),
    ("test-fuzzed-ciphertext", ["-n", "30"], 120),
    ("test-fuzzed-MAC", ["-n", "30"], 120),
    ("test-fuzzed-padding", ["-n", "30"], 120),
    ("test-fuzzed-finished", ["-n", "30"], 120),
    # A Finished of the largest handshake length is refused at its first record, while the script
    # still sends the other thousand: it then reads the alert where it expects the close (OpenSSL's
    # server fails these two the same way).
    ("test-tls13-finished", ["-n", "30"], 120, {"skip": {
        "padding - cipher TLS_AES_128_GCM_SHA256, pad_byte 0, pad_left 0, pad_right 16777183":
            "the script cannot take an early refusal of a 16 MiB message",
        "padding - cipher TLS_AES_256_GCM_SHA384, pad_byte 0, pad_left 0, pad_right 16777167":
            "the script cannot take an early refusal of a 16 MiB message"}}),
    # Hellos: malformed, truncated, large and fragmented.
    ("test-invalid-client-hello", ["-n", "30"], 120),
    ("test-invalid-client-hello-w-record-overflow", ["-n", "30"], 120),
    ("test-truncating-of-client-hello", ["-n", "30"], 120),
    ("test-large-hello", ["-n", "20"], 150),
    ("test-client-hello-max-size", [], 120, {"skip": {
        "max client hello": "expects ALPN to be negotiated; this server has no protocols to offer"}}),
    ("test-tls13-large-number-of-extensions", [], 120),
    ("test-extensions", [], 60),
    ("test-empty-extensions", [], 60),
    ("test-invalid-server-name-extension", [], 90, {"skip": {
        "incorrect SNI": "expects a server configured with names to refuse others"}}),
    ("test-point-extension", [], 60),
    # status_request: nothing is stapled, whatever responders and request extensions are named
    # (the large responder list comes in a renegotiation's hello).
    ("test-ocsp-stapling", ["--no-status"], 60, {"server": "renegotiation"}),
    # record_size_limit; 108 is the size of the HTTP answer of tls_test_server.
    ("test-record-size-limit", ["--reply-AD-size", "108"], 120, {
        "server": "renegotiation",
        "skip": {
            "check server sent size in TLS 1.0": "expects the answer split 1/n-1, which this server does not do",
            "check server sent size in TLS 1.0 with max_fragment_length":
                "expects the answer split 1/n-1, which this server does not do",
            "check if server accepts maximum size in TLS 1.0":
                "expects the answer split 1/n-1, which this server does not do",
            "check if server accepts minimal size in TLS 1.0":
                "expects the answer split 1/n-1, which this server does not do",
            "change size in TLS 1.2 resumption": "resumes by session ID; this server keeps no session cache",
            "drop extension in TLS 1.2 resumption": "resumes by session ID; this server keeps no session cache"},
        "xfail": {
            "added extension in 2nd CH in HRR handshake":
                "the second ClientHello's extensions are not compared with the first's",
            "modified extension in 2nd CH in HRR handshake":
                "the second ClientHello's extensions are not compared with the first's",
            "removed extension in 2nd CH in HRR handshake":
                "the second ClientHello's extensions are not compared with the first's",
            "renegotiation with dropped extension":
                "the new limits bind at once, not from the keys the renegotiation makes: records under the "
                "old keys exceed the old limit"}}),
    # Key exchange and signature negotiation.
    ("test-ecdhe-rsa-key-exchange", [], 60, {
        "skip": {"sanity": "no signature_algorithms means SHA-1 signatures, which this server never makes"},
        "xfail": {"ECDHE w/o extension": "no signature_algorithms either: SHA-1 signatures (P-256 is taken)"}}),
    # Without x448 a client offering only x448 shares no group with this server: handshake_failure,
    # where the script expects the share's own illegal_parameter.
    ("test-tls13-ecdhe-curves", [], 60, {"skip": {
        "sanity - x448": "x448 is not implemented",
        "x448 - key share from other curve": "x448 is not implemented",
        "x448 - point at infinity": "x448 is not implemented",
        "x448 - right 0-padded key_share": "x448 is not implemented",
        "x448 - right-truncated key_share": "x448 is not implemented"}}),
    ("test-tls13-keyshare-omitted", [], 60),
    ("test-sig-algs", [], 90, {"skip": {
        "rsa_pss_pss_sha256 only": "needs an RSASSA-PSS certificate",
        "rsa_pss_pss_sha384 only": "needs an RSASSA-PSS certificate",
        "rsa_pss_pss_sha512 only": "needs an RSASSA-PSS certificate"}}),
    ("test-tls13-signature-algorithms", ["-n", "30"], 120),
    # Session tickets (this server resumes only with the extended master secret and, under TLS 1.3,
    # with (EC)DHE).
    ("test-session-ticket-resumption", ["-M", "-d"], 60, {
        "server": "renegotiation",
        "skip": {"session resumption with renegotiation": "a renegotiation asks for a new session here"},
        "xfail": {"renegotiation with removal of session_ticket ext":
                  "a renegotiation's ServerHello keeps the session_ticket extension of the first handshake"}}),
    ("test-tls13-session-resumption", [], 60, {"skip": {
        "session resumption - PSK_ONLY": "psk_ke is not taken: a resumption always makes a new key share"}}),
    # Key update, retry requests, renegotiation.
    ("test-tls13-keyupdate", ["-n", "30"], 120),
    ("test-tls13-hrr", [], 60),
    # TLS 1.3 resumption; a TLS 1.2 ticket offered as a PSK gets a full handshake.
    ("test-tls13-session-resumption", [], 60, {"xfail": {
        "session resumption - PSK_ONLY": "psk_ke alone is not taken: every resumption runs a key exchange"}}),
    ("test-renegotiation-disabled", [], 60),
    # Client certificates: the request (its signature algorithms and certificate types), a client
    # that sends a certificate and one that sends none, under TLS 1.3 and TLS 1.2; TLS 1.2
    # CertificateVerify signatures of each hash, and a wrong one.
    ("test-tls13-certificate-request", ["-k", "{client_key}", "-c", "{client_cert}", "-s", TLS13_CR_SIGALGS], 60,
     {"server": "client-certificate"}),
    ("test-certificate-request", ["-k", "{client_key}", "-c", "{client_cert}", "-s", TLS12_CR_SIGALGS], 60,
     {"server": "client-certificate"}),
    ("test-certificate-verify", ["-k", "{client_key}", "-c", "{client_cert}"], 60, {"server": "client-certificate"}),
    # The alerts of a CertificateVerify: a scheme that cannot sign it (illegal_parameter), an empty or
    # malformed signature (decrypt_error), a message of the wrong length (decode_error).
    ("test-tls13-certificate-verify", ["-k", "{client_key}", "-c", "{client_cert}", "-s", TLS13_CR_SIGALGS,
                                       "-n", "20"], 120, {"server": "client-certificate"}),
    ("test-certificate-verify-malformed", ["-k", "{client_key}", "-c", "{client_cert}"], 90,
     {"server": "client-certificate"}),
    # DHE ClientKeyExchange values out of range, missing (decode_error) or truncated.
    ("test-dhe-rsa-key-exchange-with-bad-messages", [], 60),
]


# The servers a row may name, by their tls_test_server flags ({ca}: the test CA's file).
SERVER_FLAGS = {"http": [], "echo": ["--echo"], "renegotiation": ["--renegotiation"],
                "client-certificate": ["--client-ca", "{ca}"]}


def make_certificates(folder):
    """CA, an RSA-2048 leaf for localhost and one for a client; answers a dict of the paths: key,
    leaf, ca, client_key, client_cert."""
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    run = lambda *args: subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-subj",
        "/CN=zibex tlsfuzzer CA", "-days", "2")
    paths = {"ca": ca}
    for name, subject, extensions in (
            ("leaf", "/CN=localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"),
            ("client", "/CN=zibex tlsfuzzer client", "extendedKeyUsage=clientAuth\n")):
        key, csr, cert, ext = (os.path.join(folder, name + suffix) for suffix in (".key", ".csr", ".pem", ".ext"))
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n" + extensions)
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", subject)
        run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
            "-days", "2", "-extfile", ext)
        paths.update({"key": key, "leaf": cert} if name == "leaf" else {"client_key": key, "client_cert": cert})
    return paths


class Server:
    def __init__(self, binary, certificates, *flags):
        self.process = subprocess.Popen([binary, *flags, certificates["key"], certificates["leaf"]],
                                        stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            self.process.kill()
            raise RuntimeError("tls_test_server did not start: " + line + self.process.stdout.read())
        self.port = int(line.split()[1])
        # Whatever it prints later (a sanitizer report) is kept.
        self.output = []
        self.reader = threading.Thread(target=lambda: self.output.extend(self.process.stdout), daemon=True)
        self.reader.start()

    def stop(self):
        """Stops the server; answers whether it was still running."""
        alive = self.process.poll() is None
        self.process.kill()
        self.process.wait()
        self.reader.join(5)
        return alive


def run_script(python, tlsfuzzer, ports, certificates, row):
    name, args, limit = row[:3]
    extra = row[3] if len(row) > 3 else {}
    app = os.path.join(tlsfuzzer, "tlsfuzzer", "_apps", name.replace("-", "_") + ".py")
    port = ports[extra.get("server", "http")]
    command = [python, app, "-h", "127.0.0.1", "-p", str(port), *(a.format(**certificates) for a in args)]
    for conversation in extra.get("xfail", {}):
        command += ["-x", conversation]
    for conversation in extra.get("skip", {}):
        command += ["-e", conversation]
    env = dict(os.environ, PYTHONPATH=tlsfuzzer)
    start = time.monotonic()
    try:
        done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, timeout=limit)
        status, output = ("pass" if done.returncode == 0 else "FAIL"), done.stdout
    except subprocess.TimeoutExpired as e:
        status = "TIMEOUT"
        output = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
    return name, status, time.monotonic() - start, output


def cannot_run(reason):
    """Exit status for a run that cannot start: skipped, or failed under CI=true."""
    if os.environ.get("CI") == "true":
        print("error: " + reason + " (CI=true: the tlsfuzzer group may not be skipped)")
        return 1
    print("skipped: " + reason)
    return 77


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("tlsfuzzer")
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("names", nargs="*")
    options = parser.parse_intermixed_args()
    options.tlsfuzzer = os.environ.get("ZBX_TLSFUZZER_DIR") or options.tlsfuzzer
    if not os.path.isfile(os.path.join(options.tlsfuzzer, "tlsfuzzer", "_apps", "test_conversation.py")):
        return cannot_run(
            "no tlsfuzzer suite at {0}; set ZBX_TLSFUZZER_DIR to a checkout of tlsfuzzer (its git repository, "
            "tlsfuzzer/tlsfuzzer on GitHub), see docs/DEVELOPING.md".format(options.tlsfuzzer))
    probe = subprocess.run([options.python, "-c", "import tlslite, ecdsa; print(tlslite.__version__)"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True) \
        if os.path.exists(options.python) else None
    if probe is None or probe.returncode != 0 or not probe.stdout.startswith("0.9"):
        return cannot_run("{0} holds no tlslite-ng 0.9 with ecdsa (scripts/test.sh makes .venv-tlsfuzzer)"
                          .format(options.python))
    rows = [r for r in SCRIPTS if not options.names or r[0] in options.names]
    if not rows:
        print("no script of that name")
        return 2
    kinds = sorted({(row[3] if len(row) > 3 else {}).get("server", "http") for row in rows})
    with tempfile.TemporaryDirectory(prefix="zbx_tlsfuzzer_") as folder:
        certificates = make_certificates(folder)
        servers = {}
        try:
            for kind in kinds:
                servers[kind] = Server(options.server, certificates,
                                       *(flag.format(**certificates) for flag in SERVER_FLAGS[kind]))
            ports = {kind: server.port for kind, server in servers.items()}
            with ThreadPoolExecutor(options.jobs) as pool:
                results = list(pool.map(
                    lambda row: run_script(options.python, options.tlsfuzzer, ports, certificates, row), rows))
        finally:
            ended = [kind for kind, server in servers.items() if not server.stop()]
    failed = 0
    for name, status, seconds, output in results:
        print("{0:48} {1:8} {2:6.1f} s".format(name, status, seconds))
        if status != "pass":
            failed += 1
            print("    " + "\n    ".join(output.strip().splitlines()[-40:]))
    for kind in ended:
        # A server that ended by itself crashed: a fault whatever the scripts said.
        failed += 1
        print("the {0} server ended during the run:\n{1}".format(kind, "".join(servers[kind].output[-40:])))
    print("{0} passed, {1} failed".format(len(results) + len(ended) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
