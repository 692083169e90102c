#!/usr/bin/env python3
"""Makes the certificates of the TLS tests into the folder named on the command line.

Every certificate <name> is written as <name>.pem and <name>.der, its private key as <name>.key
(PKCS#8 PEM, unencrypted); leaves signed by the test intermediate also get <name>_chain.pem
(leaf, then intermediate). The folder also receives:
  stores/LocalMachine/Root/   the test roots ("Zibex Test Root CA", the self-signed "ISRG Root X1")
  stores/CurrentUser/CA/      the intermediate that only the "CA" store holds
  bundle.pem                  an empty CA bundle (no machine certificate reaches the tests)
  manifest.json               name -> {"subject", "key", "issuer"}
Point ZIBEX_CERTSTORE_ROOT at <folder>/stores and ZIBEX_CA_BUNDLE at <folder>/bundle.pem.

Leaves for loopback peers: localhost_rsa, localhost_p256, localhost_p384, localhost_ed25519 (DNS
localhost, IP 127.0.0.1 and ::1) and client (critical clientAuth).
"""
import datetime
import ipaddress
import json
import os
import subprocess
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, ec, ed25519, padding, rsa
from cryptography.x509.name import _ASN1Type
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID, ObjectIdentifier

NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)
OUT = ""
MANIFEST = {}
SERIAL = [1000]


def write(path, data):
    with open(os.path.join(OUT, path), "wb") as f:
        f.write(data)


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, cwd=OUT, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def load_key(name):
    with open(os.path.join(OUT, name + ".key"), "rb") as f:
        return serialization.load_pem_private_key(f.read(), None)


def new_key(name, kind):
    """Makes the key of a certificate and writes it; kinds the builder cannot make go through openssl."""
    if kind == "rsa1023":
        openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1023", "-out", name + ".key")
        return load_key(name)
    if kind == "rsa-pss":
        openssl("genpkey", "-algorithm", "RSA-PSS", "-pkeyopt", "rsa_keygen_bits:2048", "-out", name + ".key")
        return None  # signed through openssl below
    if kind.startswith("rsa"):
        key = rsa.generate_private_key(65537, int(kind[3:]))
    elif kind == "p256":
        key = ec.generate_private_key(ec.SECP256R1())
    elif kind == "p384":
        key = ec.generate_private_key(ec.SECP384R1())
    elif kind == "p521":
        key = ec.generate_private_key(ec.SECP521R1())
    elif kind == "ed25519":
        key = ed25519.Ed25519PrivateKey.generate()
    elif kind == "dsa":
        key = dsa.generate_private_key(2048)
    else:
        raise ValueError(kind)
    write(name + ".key", key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
    return key


def name_of(cn=None, org="Zibex Tests"):
    attrs = [x509.NameAttribute(NameOID.ORGANIZATION_NAME, org)]
    if cn is not None:
        attrs.append(x509.NameAttribute(NameOID.COMMON_NAME, cn))
    return x509.Name(attrs)


def sign_hash(key):
    return None if isinstance(key, ed25519.Ed25519PrivateKey) else hashes.SHA256()


LOCAL_NAMES = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
               x509.IPAddress(ipaddress.ip_address("::1"))]


def make(name, kind, subject, issuer=None, ca=False, san=None, eku=None, eku_critical=False,
         key_usage=("digital_signature", "key_encipherment"), not_before=None, not_after=None, key=None,
         chain=True, raw_extension=None, extra=()):
    """One certificate; issuer is the name of an earlier one (None: self-signed)."""
    if key is None:
        key = new_key(name, kind)
    else:
        write(name + ".key", key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                               serialization.NoEncryption()))
    SERIAL[0] += 1
    not_before = not_before or NOW - DAY
    not_after = not_after or NOW + 365 * DAY
    if issuer is None:
        issuer_name, issuer_key = subject, key
    else:
        issuer_name, issuer_key = ISSUED[issuer]
    if key is None:  # an RSA-PSS key: the builder would write it as rsaEncryption
        make_with_openssl(name, subject, issuer, san, eku, eku_critical, key_usage)
    else:
        builder = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer_name)
                   .public_key(key.public_key()).serial_number(SERIAL[0])
                   .not_valid_before(not_before).not_valid_after(not_after)
                   .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
        if ca:
            builder = builder.add_extension(x509.KeyUsage(True, False, False, False, False, True, True, False, False),
                                            critical=True)
        elif key_usage is not None:
            flags = {k: k in key_usage for k in ("digital_signature", "content_commitment", "key_encipherment",
                                                 "data_encipherment", "key_agreement")}
            builder = builder.add_extension(x509.KeyUsage(**flags, key_cert_sign=False, crl_sign=False,
                                                          encipher_only=False, decipher_only=False), critical=True)
        if san:
            builder = builder.add_extension(x509.SubjectAlternativeName(san), critical=False)
        if eku:
            builder = builder.add_extension(x509.ExtendedKeyUsage(eku), critical=eku_critical)
        for extension, critical in extra:
            builder = builder.add_extension(extension, critical=critical)
        if raw_extension:
            oid, value = raw_extension
            builder = builder.add_extension(x509.UnrecognizedExtension(ObjectIdentifier(oid), value), critical=True)
        builder = builder.add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
        cert = builder.sign(issuer_key, sign_hash(issuer_key))
        write(name + ".pem", cert.public_bytes(serialization.Encoding.PEM))
        write(name + ".der", cert.public_bytes(serialization.Encoding.DER))
    ISSUED[name] = (subject, key)
    MANIFEST[name] = {"subject": subject.rfc4514_string(), "key": kind, "issuer": issuer or name}
    if chain and issuer == "intermediate":
        with open(os.path.join(OUT, name + ".pem"), "rb") as a, open(os.path.join(OUT, "intermediate.pem"), "rb") as b:
            write(name + "_chain.pem", a.read() + b.read())


def make_with_openssl(name, subject, issuer, san, eku, eku_critical, key_usage):
    lines = ["basicConstraints=critical,CA:FALSE"]
    if key_usage:
        usage = {"digital_signature": "digitalSignature", "key_encipherment": "keyEncipherment"}
        lines.append("keyUsage=critical," + ",".join(usage[k] for k in key_usage))
    if san:
        parts = []
        for entry in san:
            parts.append(("DNS:" if isinstance(entry, x509.DNSName) else "IP:") + str(entry.value))
        lines.append("subjectAltName=" + ",".join(parts))
    if eku:
        names = {ExtendedKeyUsageOID.SERVER_AUTH: "serverAuth", ExtendedKeyUsageOID.CLIENT_AUTH: "clientAuth"}
        lines.append("extendedKeyUsage=" + ("critical," if eku_critical else "") + ",".join(names[e] for e in eku))
    write(name + ".ext", ("\n".join(lines) + "\n").encode())
    subj = "/" + "/".join(("O=" if a.oid == NameOID.ORGANIZATION_NAME else "CN=") + a.value for a in subject)
    openssl("req", "-new", "-key", name + ".key", "-subj", subj, "-out", name + ".csr")
    openssl("x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
            "-set_serial", str(SERIAL[0]), "-days", "365", "-extfile", name + ".ext", "-out", name + ".pem")
    openssl("x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der")
    for extra in (".ext", ".csr"):
        os.remove(os.path.join(OUT, name + extra))


ISSUED = {}


def main():
    global OUT
    if len(sys.argv) != 2:
        sys.exit("usage: make_tls_certs.py <folder>")
    OUT = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)
    server = [ExtendedKeyUsageOID.SERVER_AUTH]
    both = [ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH]

    make("ca", "rsa2048", name_of("Zibex Test Root CA"), ca=True)
    make("intermediate", "p256", name_of("Zibex Test Intermediate CA"), "ca", ca=True)
    make("store_intermediate", "p256", name_of("Zibex Store Intermediate CA"), "ca", ca=True)
    make("other_ca", "p256", name_of("Zibex Unknown Root CA"), ca=True)

    # Loopback peers' leaves.
    for name, kind in (("localhost_rsa", "rsa2048"), ("localhost_p256", "p256"), ("localhost_p384", "p384"),
                       ("localhost_ed25519", "ed25519")):
        make(name, kind, name_of("localhost"), "intermediate", san=LOCAL_NAMES, eku=both)
    make("client", "p256", name_of("Zibex Test Client"), "intermediate", eku=[ExtendedKeyUsageOID.CLIENT_AUTH],
         eku_critical=True)

    # One leaf per key kind.
    for kind in ("rsa1023", "rsa1024", "rsa2048", "rsa-pss", "p256", "p384", "p521", "ed25519", "dsa"):
        make("leaf_" + kind.replace("-", "_"), kind, name_of("localhost"), "intermediate", san=LOCAL_NAMES, eku=server)

    # Names, validity and usages.
    make("expired", "p256", name_of("localhost"), "intermediate", san=LOCAL_NAMES,
         not_before=NOW - 60 * DAY, not_after=NOW - 30 * DAY)
    make("wrong_name", "p256", name_of("wrong.example.com"), "intermediate", san=[x509.DNSName("wrong.example.com")])
    make("wildcard", "p256", name_of("*.example.com"), "intermediate", san=[x509.DNSName("*.example.com")])
    make("ip_only", "p256", name_of("localhost"), "intermediate",
         san=[x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.IPAddress(ipaddress.ip_address("::1"))])
    make("no_cn", "p256", name_of(None), "intermediate")
    make("no_usage", "p256", name_of("localhost"), "intermediate", san=LOCAL_NAMES, key_usage=("key_encipherment",))
    make("eku_client_critical", "p256", name_of("localhost"), "intermediate", san=LOCAL_NAMES,
         eku=[ExtendedKeyUsageOID.CLIENT_AUTH], eku_critical=True)
    make("eku_client_noncritical", "p256", name_of("localhost"), "intermediate", san=LOCAL_NAMES,
         eku=[ExtendedKeyUsageOID.CLIENT_AUTH])
    make("eku_server_critical", "p256", name_of("localhost"), "intermediate", san=LOCAL_NAMES, eku=server,
         eku_critical=True)
    make("eku_code_signing", "p256", name_of("localhost"), "intermediate", san=LOCAL_NAMES,
         eku=[ExtendedKeyUsageOID.CODE_SIGNING])
    make("eku_any", "p256", name_of("localhost"), "intermediate", san=LOCAL_NAMES,
         eku=[ExtendedKeyUsageOID.ANY_EXTENDED_KEY_USAGE])
    # A key usage whose value is an OCTET STRING instead of a BIT STRING.
    make("bad_extension", "p256", name_of("localhost"), "intermediate", san=LOCAL_NAMES, key_usage=None,
         raw_extension=("2.5.29.15", b"\x04\x01\x00"))
    make("self_signed", "p256", name_of("localhost"), san=LOCAL_NAMES)
    make("self_signed_expired", "p256", name_of("localhost"), san=LOCAL_NAMES,
         not_before=NOW - 60 * DAY, not_after=NOW - 30 * DAY)
    # Host-name patterns beside the names above.
    for name, cn, san in (("name_star_com", "*.com", ["*.com"]), ("name_star", "*", ["*"]),
                          ("name_f_star", "f*.example.com", ["f*.example.com"]),
                          ("name_dns_beside_cn", "localhost", ["other.example"]),
                          ("name_dns_ip_text", "localhost", ["127.0.0.1"]), ("name_cn_ip", "127.0.0.1", None)):
        make(name, "p256", name_of(cn), "intermediate", san=[x509.DNSName(n) for n in san] if san else None)
    # A root that shares the test root's name but not its key: a chain that used it would fail.
    make("fake_ca", "p256", name_of("Zibex Test Root CA"), ca=True)
    make("via_store", "p256", name_of("localhost"), "store_intermediate", san=LOCAL_NAMES)
    # Intermediates whose extended key usage does or does not lend serverAuth to the leaf below.
    for purpose, usages in (("code_signing", [ExtendedKeyUsageOID.CODE_SIGNING]), ("server_auth", server),
                            ("any_eku", [ExtendedKeyUsageOID.ANY_EXTENDED_KEY_USAGE])):
        make(purpose + "_ca", "p256", name_of("Zibex %s CA" % purpose), "ca", ca=True, eku=usages)
        make("under_" + purpose + "_ca", "p256", name_of("localhost"), purpose + "_ca", san=LOCAL_NAMES, eku=server)
    # A leaf known by its IP addresses, with the common name "localhost", below an intermediate
    # whose name constraints permit only DNS names under allowed.example.
    make("dns_constrained_ca", "p256", name_of("Zibex DNS Constrained CA"), "ca", ca=True,
         extra=[(x509.NameConstraints([x509.DNSName("allowed.example")], None), True)])
    make("ip_only_constrained", "p256", name_of("localhost"), "dns_constrained_ca",
         san=[x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.IPAddress(ipaddress.ip_address("::1"))])
    # The same below a root of those constraints, which a caller may name as its CA certificate.
    make("dns_constrained_root", "p256", name_of("Zibex DNS Constrained Root"), ca=True,
         extra=[(x509.NameConstraints([x509.DNSName("allowed.example")], None), True)])
    make("ip_only_under_constrained_root", "p256", name_of("localhost"), "dns_constrained_root",
         san=[x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.IPAddress(ipaddress.ip_address("::1"))])
    make("unknown_root_leaf", "p256", name_of("localhost"), "other_ca", san=LOCAL_NAMES)
    # Directory-name constraints written as tools write them (UTF8String): an intermediate that
    # excludes O=Evil, one that permits O=Good only, and leaves whose organisation is another
    # string type, letter case or spacing of those names (dn_san_* carry it in a directoryName of
    # their alternative names instead).
    def organisation(value, kind="UTF8String"):
        return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, value, _type=getattr(_ASN1Type, kind))])
    for name, subtree in (("dn_excluding_ca", x509.NameConstraints(None, [x509.DirectoryName(organisation("Evil"))])),
                          ("dn_permitting_ca", x509.NameConstraints([x509.DirectoryName(organisation("Good"))], None))):
        make(name, "p256", name_of("Zibex %s" % name), "ca", ca=True, extra=[(subtree, True)])
    for issuer, leaves in (("dn_excluding_ca", (("evil_utf8", "Evil", "UTF8String"),
                                                ("evil_printable", "Evil", "PrintableString"),
                                                ("evil_bmp", "Evil", "BMPString"), ("evil_t61", "Evil", "T61String"),
                                                ("evil_universal", "Evil", "UniversalString"),
                                                ("evil_upper", "EVIL", "UTF8String"),
                                                ("evil_spaced", "  Evil ", "UTF8String"),
                                                ("evilish", "Evilish", "PrintableString"),
                                                ("ev_il", "Ev il", "UTF8String"))),
                           ("dn_permitting_ca", (("good_printable", "Good", "PrintableString"),
                                                 ("good_lower", "good", "UTF8String"),
                                                 ("good_bmp_spaced", "Good  ", "BMPString"),
                                                 ("bad", "Bad", "PrintableString")))):
        for leaf, value, kind in leaves:
            subject = x509.Name(list(organisation(value, kind)) + [x509.NameAttribute(NameOID.COMMON_NAME, "localhost")])
            make("dn_" + leaf, "p256", subject, issuer)
            if leaf in ("evil_printable", "good_lower", "bad"):
                fine = x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Good" if issuer == "dn_permitting_ca"
                                                     else "Fine"), x509.NameAttribute(NameOID.COMMON_NAME, "localhost")])
                make("dn_san_" + leaf, "p256", fine, issuer,
                     san=[x509.DNSName("localhost"), x509.DirectoryName(organisation(value, kind))])

    # An intermediate whose name holds two organisations in one RDN, and a leaf it issued.
    make("two_organisations_ca", "p256", x509.Name([
        x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Good"),
                                        x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Evil")]),
        x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.COMMON_NAME, "Zibex Two Organisations CA")])]),
        "ca", ca=True)
    make("under_two_organisations_ca", "p256", name_of("localhost"), "two_organisations_ca", san=LOCAL_NAMES)

    # The cross-signed root: "ISRG Root X1" self-signed (in the store) and issued by "DST Root CA X3".
    make("dst_root", "p256", name_of("DST Root CA X3"), ca=True)
    make("isrg_root", "p256", name_of("ISRG Root X1"), ca=True)
    make("isrg_cross", "p256", name_of("ISRG Root X1"), "dst_root", ca=True, key=ISSUED["isrg_root"][1])
    make("isrg_intermediate", "p256", name_of("Zibex R3"), "isrg_root", ca=True)
    make("isrg_leaf", "p256", name_of("localhost"), "isrg_intermediate", san=LOCAL_NAMES)

    root = os.path.join(OUT, "stores", "LocalMachine", "Root")
    cas = os.path.join(OUT, "stores", "CurrentUser", "CA")
    os.makedirs(root, exist_ok=True)
    os.makedirs(cas, exist_ok=True)
    for name, folder in (("ca", root), ("isrg_root", root), ("store_intermediate", cas)):
        with open(os.path.join(OUT, name + ".pem"), "rb") as f:
            data = f.read()
        with open(os.path.join(folder, name + ".pem"), "wb") as f:
            f.write(data)
    write("bundle.pem", b"")
    write("manifest.json", json.dumps(MANIFEST, indent=1).encode())


if __name__ == "__main__":
    main()
