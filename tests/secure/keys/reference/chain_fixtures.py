"""Makes certificate chains with the `cryptography` builders in a folder and writes one JSON object a
line: {"name", "chain": [PEM files, leaf first], "expected": [status flags], "difference": null, or
the class of difference from `openssl verify` (which accepts weak hashes and does not process
policies by default)}. Argument: the folder."""
import datetime
import ipaddress
import json
import os
import sys
import warnings

import trustme

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import NameOID

warnings.simplefilter("ignore")
NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)
RSA_KEYS = [rsa.generate_private_key(public_exponent=65537, key_size=2048) for _ in range(4)]
EC_KEYS = [ec.generate_private_key(ec.SECP256R1()) for _ in range(2)]


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


class Spec:
    def __init__(self, cn, key, ca=True, path=None, constraints=True, usage="ca", policies=None,
                 policies_critical=False, unknown_critical=False, expired=False, hash_name="sha256", serial=None,
                 subject=None, san=None, extra=(), twice=None):
        self.cn, self.key, self.ca, self.path = cn, key, ca, path
        self.constraints, self.usage = constraints, usage
        self.policies, self.policies_critical = policies, policies_critical
        self.unknown_critical, self.expired, self.hash_name = unknown_critical, expired, hash_name
        self.serial = serial or x509.random_serial_number()
        # subject: a Name in place of CN=cn; san: general names; extra: (extension, critical) pairs;
        # twice: the OID text of an extension written a second time (the builder refuses that).
        self.subject, self.san, self.extra, self.twice = subject, san, extra, twice


# Stands in for a second copy of an extension until the signed part is rewritten (same length as
# the 2.5.29.x identifiers).
PLACEHOLDER_OID = "2.5.29.127"


def make(spec, issuer_spec=None, issuer_name=None):
    """The certificate of spec signed by issuer_spec (itself when None)."""
    signer = issuer_spec or spec
    builder = (x509.CertificateBuilder()
               .subject_name(spec.subject or name(spec.cn))
               .issuer_name(issuer_name or signer.subject or name(signer.cn))
               .public_key(spec.key.public_key())
               .serial_number(spec.serial))
    if spec.expired:
        builder = builder.not_valid_before(NOW - 30 * DAY).not_valid_after(NOW - DAY)
    else:
        builder = builder.not_valid_before(NOW - DAY).not_valid_after(NOW + 30 * DAY)
    if spec.constraints:
        builder = builder.add_extension(x509.BasicConstraints(ca=spec.ca, path_length=spec.path if spec.ca else None),
                                        critical=True)
    if spec.usage == "ca":
        builder = builder.add_extension(x509.KeyUsage(True, False, False, False, False, True, True, False, False), critical=True)
    elif spec.usage == "sign-only":
        builder = builder.add_extension(x509.KeyUsage(True, False, False, False, False, False, False, False, False), critical=True)
    if spec.policies is not None:
        builder = builder.add_extension(
            x509.CertificatePolicies([x509.PolicyInformation(x509.ObjectIdentifier(p), None) for p in spec.policies]),
            critical=spec.policies_critical)
    if spec.unknown_critical:
        builder = builder.add_extension(x509.UnrecognizedExtension(x509.ObjectIdentifier("1.2.3.4.5"), b"\x05\x00"),
                                        critical=True)
    if spec.san:
        builder = builder.add_extension(x509.SubjectAlternativeName(spec.san), critical=False)
    for extension, critical in spec.extra:
        builder = builder.add_extension(extension, critical=critical)
    if spec.twice:
        cert = builder.sign(signer.key, hashes.SHA256())
        copy = cert.extensions.get_extension_for_oid(x509.ObjectIdentifier(spec.twice))
        builder = builder.add_extension(
            x509.UnrecognizedExtension(x509.ObjectIdentifier(PLACEHOLDER_OID), copy.value.public_bytes()), copy.critical)
        return resigned(builder.sign(signer.key, hashes.SHA256()), signer.key,
                        lambda tbs: tbs.replace(oid_der(PLACEHOLDER_OID), oid_der(spec.twice)))
    if spec.hash_name in ("md5", "sha1"):
        return weakly_signed(builder, signer.key, spec.hash_name)
    return builder.sign(signer.key, hashes.SHA256())


def oid_der(text):
    arcs = [int(a) for a in text.split(".")]
    body = bytes([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.insert(0, 0x80 | (arc & 0x7F))
            arc >>= 7
        body += bytes(chunk)
    return bytes([6, len(body)]) + body


def resigned(cert, key, change):
    """cert with its signed part changed (same length) and signed again with key (RSA, SHA-256)."""
    tbs = change(cert.tbs_certificate_bytes)
    assert len(tbs) == len(cert.tbs_certificate_bytes)
    signature = key.sign(tbs, padding.PKCS1v15(), hashes.SHA256())
    der = cert.public_bytes(serialization.Encoding.DER)
    return x509.load_der_x509_certificate(der.replace(cert.tbs_certificate_bytes, tbs).replace(cert.signature, signature))


def weakly_signed(builder, rsa_key, hash_name):
    """Signed with sha256WithRSAEncryption, then the identifier turned into md5WithRSAEncryption or
    sha1WithRSAEncryption (same length) and signed again over that hash (the builder refuses both)."""
    cert = builder.sign(rsa_key, hashes.SHA256())
    sha256_id = bytes.fromhex("06092a864886f70d01010b")
    weak_id = bytes.fromhex({"md5": "06092a864886f70d010104", "sha1": "06092a864886f70d010105"}[hash_name])
    tbs = cert.tbs_certificate_bytes.replace(sha256_id, weak_id)
    signature = rsa_key.sign(tbs, padding.PKCS1v15(), {"md5": hashes.MD5(), "sha1": hashes.SHA1()}[hash_name])
    der = cert.public_bytes(serialization.Encoding.DER)
    der = der.replace(cert.tbs_certificate_bytes, tbs).replace(sha256_id, weak_id).replace(cert.signature, signature)
    return x509.load_der_x509_certificate(der)


def main():
    folder = sys.argv[1]
    counter = [0]

    def save(cert):
        counter[0] += 1
        path = os.path.join(folder, "c%03d.pem" % counter[0])
        with open(path, "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))
        return path

    root = Spec("Root CA", RSA_KEYS[0])
    root_cert = save(make(root))
    inter = Spec("Intermediate CA", RSA_KEYS[1])
    inter_cert = save(make(inter, root))

    def case(name, chain, expected, difference=None):
        sys.stdout.write(json.dumps({"name": name, "chain": chain, "expected": expected, "difference": difference}) + "\n")

    def leaf_under(issuer, **kw):
        return save(make(Spec(kw.pop("cn", "leaf.example"), kw.pop("key", RSA_KEYS[2]), ca=False, usage=None, **kw), issuer))

    case("valid", [leaf_under(inter), inter_cert, root_cert], [])
    case("valid elliptic-curve leaf", [leaf_under(inter, key=EC_KEYS[0]), inter_cert, root_cert], [])
    case("expired leaf", [leaf_under(inter, expired=True), inter_cert, root_cert], ["csExpired"])
    no_bc = Spec("No Constraints CA", RSA_KEYS[1], constraints=False)
    case("issuer without basic constraints", [leaf_under(no_bc), save(make(no_bc, root)), root_cert],
         ["csInvalidBasicConstraints"])
    not_ca = Spec("Not A CA", RSA_KEYS[1], ca=False)
    case("issuer that is no authority", [leaf_under(not_ca), save(make(not_ca, root)), root_cert],
         ["csInvalidBasicConstraints"])
    sign_only = Spec("Sign Only CA", RSA_KEYS[1], usage="sign-only")
    case("issuer without certificate signing", [leaf_under(sign_only), save(make(sign_only, root)), root_cert],
         ["csInvalidKeyUsage"])
    other = Spec("Other CA", RSA_KEYS[3])
    other_cert = save(make(other, root))
    case("wrong issuer", [leaf_under(inter), other_cert, root_cert], ["csIssuerNotEqualSubject", "csInvalidSignature"])
    case("RSA leaf signed with SHA-1", [leaf_under(inter, hash_name="sha1"), inter_cert, root_cert],
         ["csInsecureSignature"], "signature hash strength")
    case("EC leaf signed with SHA-1", [leaf_under(inter, key=EC_KEYS[0], hash_name="sha1"), inter_cert, root_cert],
         ["csInsecureSignature"], "signature hash strength")
    case("RSA leaf signed with MD5", [leaf_under(inter, hash_name="md5"), inter_cert, root_cert],
         ["csForbiddenSignature"], "signature hash strength")
    case("EC leaf signed with MD5", [leaf_under(inter, key=EC_KEYS[0], hash_name="md5"), inter_cert, root_cert],
         ["csForbiddenSignature"], "signature hash strength")
    case("unknown critical extension", [leaf_under(inter, unknown_critical=True), inter_cert, root_cert],
         ["csUnknownCriticalExtension"])
    case("chain without its root", [leaf_under(inter), inter_cert], ["csUntrustedRoot"])
    case("self-signed alone", [root_cert], [])
    ec_root = Spec("EC Root", EC_KEYS[1])
    ec_root_cert = save(make(ec_root))
    case("elliptic-curve authority", [leaf_under(ec_root, key=EC_KEYS[0]), ec_root_cert], [])
    zero = Spec("Path Zero Root", RSA_KEYS[0], path=0)
    zero_cert = save(make(zero))
    sub = Spec("Sub CA", RSA_KEYS[1])
    case("path length 0 above a sub-authority", [leaf_under(sub), save(make(sub, zero)), zero_cert],
         ["csInvalidBasicConstraints"])
    case("path length 0 above a leaf", [leaf_under(zero), zero_cert], [])
    one = Spec("Path One Root", RSA_KEYS[0], path=1)
    one_cert = save(make(one))
    sub_one = Spec("Sub CA One", RSA_KEYS[1])
    case("path length 1 above a sub-authority", [leaf_under(sub_one), save(make(sub_one, one)), one_cert], [])
    any_policy = Spec("Any Policy CA", RSA_KEYS[1], policies=["2.5.29.32.0"])
    case("critical policies under anyPolicy",
         [leaf_under(any_policy, policies=["1.2.3.4"], policies_critical=True), save(make(any_policy, root)), root_cert], [])
    named_policy = Spec("Named Policy CA", RSA_KEYS[1], policies=["1.2.3.4", "1.2.3.5"])
    case("critical policies under the same policies",
         [leaf_under(named_policy, policies=["1.2.3.5"], policies_critical=True), save(make(named_policy, root)), root_cert], [])
    case("critical policies under other policies",
         [leaf_under(named_policy, policies=["1.2.3.6"], policies_critical=True), save(make(named_policy, root)), root_cert],
         ["csInvalidPolicies"], "policy processing")
    case("critical policies under an issuer without policies",
         [leaf_under(inter, policies=["1.2.3.4"], policies_critical=True), inter_cert, root_cert], ["csInvalidPolicies"],
         "policy processing")
    case("critical policies under a self-signed issuer without policies",
         [leaf_under(root, policies=["1.2.3.4"], policies_critical=True), root_cert], [])
    # Extensions of the root, repeated, malformed; the chain's length.
    odd_root = Spec("Odd Root", RSA_KEYS[0], unknown_critical=True)
    case("unknown critical extension in the root", [leaf_under(odd_root), save(make(odd_root))],
         ["csUnknownCriticalExtension"])
    case("unknown critical extension in a lone root", [save(make(odd_root))], ["csUnknownCriticalExtension"])
    case("basic constraints twice in the leaf", [leaf_under(inter, twice="2.5.29.19"), inter_cert, root_cert],
         ["csInvalidBasicConstraints"])
    local_san = [x509.DNSName("leaf.example")]
    case("alternative names twice in the leaf", [leaf_under(inter, san=local_san, twice="2.5.29.17"), inter_cert,
                                                 root_cert], ["csInvalidSubjectName"])
    case("key usage twice in an intermediate",
         [leaf_under(Spec("Twice CA", RSA_KEYS[1])), save(make(Spec("Twice CA", RSA_KEYS[1], twice="2.5.29.15"), root)),
          root_cert], ["csInvalidKeyUsage"])
    bad_constraints = (x509.UnrecognizedExtension(x509.ObjectIdentifier("2.5.29.19"), b"\x04\x00"), True)
    case("malformed critical basic constraints in the leaf",
         [leaf_under(inter, constraints=False, extra=[bad_constraints]), inter_cert, root_cert],
         ["csInvalidBasicConstraints"])
    broken = Spec("Broken CA", RSA_KEYS[1], constraints=False, extra=[bad_constraints])
    case("malformed critical basic constraints in an intermediate", [leaf_under(broken), save(make(broken, root)),
                                                                    root_cert], ["csInvalidBasicConstraints"])
    for count, expected in ((100, []), (101, ["csInvalidBasicConstraints", "csUntrustedRoot"])):
        chain, issuer = [], root
        for i in range(count):
            spec = Spec("Long CA %d" % i, RSA_KEYS[1])
            chain.insert(0, save(make(spec, issuer)))
            issuer = spec
        case("%d intermediates" % count, [leaf_under(issuer)] + chain + [root_cert], expected)

    # Name constraints, critical or not, in an intermediate or the root.
    def constrained(cn, critical=False, permitted=None, excluded=None, parent=root, key=RSA_KEYS[1]):
        spec = Spec(cn, key, subject=x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Zibex Tests"),
                                                x509.NameAttribute(NameOID.COMMON_NAME, cn)]),
                    extra=[(x509.NameConstraints(permitted, excluded), critical)])
        return spec, save(make(spec, parent) if parent else make(spec))

    dns = x509.DNSName
    ip = lambda text: x509.IPAddress(ipaddress.ip_network(text) if "/" in text else ipaddress.ip_address(text))
    org = lambda o, cn=None: x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, o)] +
                                       ([x509.NameAttribute(NameOID.COMMON_NAME, cn)] if cn else []))
    allowed, allowed_cert = constrained("Allowed CA", permitted=[dns("allowed.example")])
    allowed_critical, allowed_critical_cert = constrained("Allowed Critical CA", True, permitted=[dns("allowed.example")])
    no_localhost, no_localhost_cert = constrained("No Localhost CA", excluded=[dns("localhost")])
    no_evil, no_evil_cert = constrained("No Evil CA", excluded=[dns("evil.example")])
    no_evil_dot, no_evil_dot_cert = constrained("No Evil Dot CA", excluded=[dns("evil.example.")])
    loopback, loopback_cert = constrained("Loopback CA", permitted=[ip("127.0.0.0/8")])
    no_loopback, no_loopback_cert = constrained("No Loopback CA", critical=True, excluded=[ip("127.0.0.0/8")])
    v6, v6_cert = constrained("IPv6 CA", permitted=[ip("::1/128")])
    tests_org, tests_org_cert = constrained("Org CA", permitted=[x509.DirectoryName(org("Zibex Tests"))])
    not_org, not_org_cert = constrained("No Org CA", excluded=[x509.DirectoryName(org("Zibex Tests", "Bad"))])
    mail, mail_cert = constrained("Mail CA", permitted=[x509.RFC822Name("allowed.example")])
    uri, uri_cert = constrained("URI CA", True, excluded=[x509.UniformResourceIdentifier(".other.example")])
    uri_domain, uri_domain_cert = constrained("URI Domain CA", permitted=[x509.UniformResourceIdentifier(".example.com")])
    uri_host, uri_host_cert = constrained("URI Host CA", permitted=[x509.UniformResourceIdentifier("host.example.com")])
    url = x509.UniformResourceIdentifier
    rooted = Spec("Constrained Root", RSA_KEYS[0], extra=[(x509.NameConstraints([dns("allowed.example")], None), False)])
    rooted_cert = save(make(rooted))
    localhost = [dns("localhost")]
    for label, issuer, cert, kw, expected in (
            ("permitted DNS, non-critical, name outside", allowed, allowed_cert, {"san": localhost}, ["csInvalidSubjectName"]),
            ("permitted DNS, critical, name outside", allowed_critical, allowed_critical_cert, {"san": localhost},
             ["csInvalidSubjectName"]),
            ("permitted DNS, name below", allowed, allowed_cert, {"san": [dns("www.allowed.example")]}, []),
            ("permitted DNS, the name itself", allowed, allowed_cert, {"san": [dns("allowed.example")]}, []),
            ("permitted DNS, a name merely ending alike", allowed, allowed_cert, {"san": [dns("notallowed.example")]},
             ["csInvalidSubjectName"]),
            ("permitted DNS, one name of two outside", allowed, allowed_cert,
             {"san": [dns("a.allowed.example"), dns("localhost")]}, ["csInvalidSubjectName"]),
            ("excluded DNS, the name", no_localhost, no_localhost_cert, {"san": localhost}, ["csInvalidSubjectName"]),
            ("excluded DNS, in capitals", no_localhost, no_localhost_cert, {"san": [dns("LOCALHOST")]},
             ["csInvalidSubjectName"]),
            ("excluded DNS, another name", no_localhost, no_localhost_cert, {"san": [dns("leaf.example")]}, []),
            ("excluded DNS, common name without alternative names", no_localhost, no_localhost_cert,
             {"cn": "localhost"}, ["csInvalidSubjectName"]),
            # The host check drops one trailing dot, so an excluded subtree holds every form of a
            # name with it; a permitted one holds names as written.
            ("excluded DNS, a name under it with a trailing dot", no_evil, no_evil_cert,
             {"san": [dns("www.evil.example.")]}, ["csInvalidSubjectName"]),
            ("excluded DNS, a wildcard under it with a trailing dot", no_evil, no_evil_cert,
             {"san": [dns("*.evil.example.")]}, ["csInvalidSubjectName"]),
            ("excluded DNS, common name with a trailing dot", no_evil, no_evil_cert, {"cn": "www.evil.example."},
             ["csInvalidSubjectName"]),
            ("excluded DNS with a trailing dot, a name under it without", no_evil_dot, no_evil_dot_cert,
             {"san": [dns("www.evil.example")]}, ["csInvalidSubjectName"]),
            ("excluded DNS, another name with a trailing dot", no_evil, no_evil_cert,
             {"san": [dns("www.good.example.")]}, []),
            ("permitted DNS, a name below with a trailing dot", allowed, allowed_cert,
             {"san": [dns("www.allowed.example.")]}, ["csInvalidSubjectName"]),
            ("permitted DNS, dotted common name outside", allowed, allowed_cert, {"cn": "www.other.example"},
             ["csInvalidSubjectName"]),
            ("permitted DNS, dotted common name inside", allowed, allowed_cert, {"cn": "www.allowed.example"}, []),
            ("permitted IP, address inside", loopback, loopback_cert, {"san": [ip("127.0.0.1")]}, []),
            ("permitted IP, address outside", loopback, loopback_cert, {"san": [ip("10.0.0.1")]},
             ["csInvalidSubjectName"]),
            ("permitted IP, DNS names unconstrained", loopback, loopback_cert, {"san": localhost}, []),
            # A leaf known by an IP address: a common name of one label beside it is no DNS name,
            # one of several labels is (as openssl takes it).
            ("permitted DNS, IP address only, one-label common name", allowed, allowed_cert,
             {"cn": "localhost", "san": [ip("10.0.0.1")]}, []),
            ("permitted DNS, IP address only, dotted common name outside", allowed, allowed_cert,
             {"cn": "www.other.example", "san": [ip("10.0.0.1")]}, ["csInvalidSubjectName"]),
            ("permitted DNS, IP address only, dotted common name inside", allowed, allowed_cert,
             {"cn": "www.allowed.example", "san": [ip("10.0.0.1")]}, []),
            ("excluded IP, address inside", no_loopback, no_loopback_cert, {"san": [ip("127.0.0.1"), dns("a.example")]},
             ["csInvalidSubjectName"]),
            ("permitted IPv6, an IPv4 address", v6, v6_cert, {"san": [ip("127.0.0.1")]}, ["csInvalidSubjectName"]),
            ("permitted IPv6, the address", v6, v6_cert, {"san": [ip("::1")]}, []),
            ("permitted directory, subject inside", tests_org, tests_org_cert, {"subject": org("Zibex Tests", "leaf")}, []),
            ("permitted directory, subject outside", tests_org, tests_org_cert, {"subject": org("Others", "leaf")},
             ["csInvalidSubjectName"]),
            ("permitted directory, directory name outside", tests_org, tests_org_cert,
             {"subject": org("Zibex Tests", "leaf"), "san": [x509.DirectoryName(org("Others"))]},
             ["csInvalidSubjectName"]),
            ("excluded directory, subject inside", not_org, not_org_cert, {"subject": org("Zibex Tests", "Bad")},
             ["csInvalidSubjectName"]),
            ("excluded directory, subject beside", not_org, not_org_cert, {"subject": org("Zibex Tests", "Good")}, []),
            ("permitted mailbox, inside", mail, mail_cert, {"san": [x509.RFC822Name("a@allowed.example")]}, []),
            ("permitted mailbox, outside", mail, mail_cert, {"san": [x509.RFC822Name("a@other.example")]},
             ["csInvalidSubjectName"]),
            # A URI is matched by its host: a domain subtree (leading dot) holds the hosts under it,
            # a host subtree that host alone.
            ("excluded URI domain, a host outside", uri, uri_cert, {"san": [url("https://a.example/")]}, []),
            ("excluded URI domain, a host under it", uri, uri_cert, {"san": [url("https://a.other.example/x")]},
             ["csInvalidSubjectName"]),
            ("constrained URI, no URI name", uri, uri_cert, {"san": localhost}, []),
            # A URI whose host cannot be read is refused under an excluded subtree too: a lenient
            # reader may still find a host in it.
            ("excluded URI domain, no host", uri, uri_cert, {"san": [url("urn:a.other.example")]},
             ["csInvalidSubjectName"]),
            ("excluded URI domain, a host without slashes", uri, uri_cert, {"san": [url("https:a.other.example/")]},
             ["csInvalidSubjectName"]),
            ("excluded URI domain, backslashes for slashes", uri, uri_cert,
             {"san": [url("https:\\\\a.other.example/")]}, ["csInvalidSubjectName"]),
            ("permitted URI domain, a host under it", uri_domain, uri_domain_cert,
             {"san": [url("https://x.example.com/p")]}, []),
            ("permitted URI domain, with port and user", uri_domain, uri_domain_cert,
             {"san": [url("https://user@x.y.EXAMPLE.com:8443/p?q")]}, []),
            ("permitted URI domain, the domain itself", uri_domain, uri_domain_cert,
             {"san": [url("https://example.com/")]}, ["csInvalidSubjectName"]),
            ("permitted URI domain, a host merely ending alike", uri_domain, uri_domain_cert,
             {"san": [url("https://xexample.com/")]}, ["csInvalidSubjectName"]),
            ("permitted URI domain, no host", uri_domain, uri_domain_cert, {"san": [url("urn:x.example.com")]},
             ["csInvalidSubjectName"]),
            ("permitted URI host, the host", uri_host, uri_host_cert, {"san": [url("http://host.example.com")]}, []),
            ("permitted URI host, a host under it", uri_host, uri_host_cert,
             {"san": [url("http://a.host.example.com/")]}, ["csInvalidSubjectName"]),
    ):
        # openssl takes a common name as a DNS name only when it has a dot; the package's host
        # check reads any common name, so any is bound here.
        # openssl compares names with their trailing dots (and then matches no host with such a name).
        difference = {"excluded DNS, common name without alternative names": "common name as DNS name",
                      "excluded DNS, a name under it with a trailing dot": "trailing dot",
                      "excluded DNS, a wildcard under it with a trailing dot": "trailing dot",
                      "excluded DNS, common name with a trailing dot": "trailing dot",
                      "excluded DNS with a trailing dot, a name under it without": "trailing dot"}.get(label)
        case("name constraints: " + label, [leaf_under(issuer, **kw), cert, root_cert], expected, difference)
    case("name constraints in the root, name outside", [leaf_under(rooted, san=localhost), rooted_cert],
         ["csInvalidSubjectName"])
    # A constrained intermediate below another: both bind the leaf.
    inner, inner_cert = constrained("Inner CA", excluded=[dns("bad.allowed.example")], parent=allowed,
                                    key=RSA_KEYS[3])
    case("name constraints of two authorities", [leaf_under(inner, san=[dns("bad.allowed.example")]), inner_cert,
                                                 allowed_cert, root_cert], ["csInvalidSubjectName"])
    # Names times subtrees above 2^20 are refused unchecked (each name would be allowed).
    many, many_cert = constrained("Many Subtrees CA", permitted=[dns("a%d.example" % i) for i in range(1100)])
    case("name constraints: names times subtrees over 2^20",
         [leaf_under(many, san=[dns("h%d.a0.example" % i) for i in range(1000)]), many_cert, root_cert],
         ["csInvalidSubjectName"])
    case("name constraints: many subtrees, few names",
         [leaf_under(many, san=[dns("h%d.a0.example" % i) for i in range(900)]), many_cert, root_cert], [])
    case("name constraints bind intermediates", [leaf_under(inner, san=[dns("a.allowed.example")]), inner_cert,
                                                 allowed_cert, root_cert], [])

    for key_type in (trustme.KeyType.RSA, trustme.KeyType.ECDSA):
        authority = trustme.CA(key_type=key_type)
        child = authority.create_child_ca(key_type=key_type)
        served = child.issue_cert("server.example", key_type=key_type)
        files = []
        for blob in [served.cert_chain_pems[0], served.cert_chain_pems[1], authority.cert_pem]:
            counter[0] += 1
            path = os.path.join(folder, "c%03d.pem" % counter[0])
            blob.write_to_path(path)
            files.append(path)
        case("trustme " + key_type.name, files, [])


if __name__ == "__main__":
    main()
