"""Writes into a folder chains whose authorities carry many name-constraint subtrees over a leaf of
many names, then one JSON line {"chains": {name: [PEM files, leaf first, root last]}}:
  forged_dns  four intermediates of 512 excluded DNS subtrees each over a leaf of 600 DNS names,
              every signature valid but the root's on the top intermediate (another key made it);
  forged_ip   the same with IP-address subtrees and addresses;
  two_cas     two such intermediates, every signature valid: 2 x 600 x 512 comparisons, and every
              name outside the excluded subtrees;
  four_cas    four of them, every signature valid: more than 2^20 comparisons over the chain,
              though under it for each authority and certificate;
  excluded    two of them, the leaf naming one host of an excluded subtree.
Argument: the folder."""
import datetime
import ipaddress
import json
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)
SUBTREES = 512
NAMES = 600


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def certificate(subject, key, issuer, signer, ca, extensions=()):
    builder = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(NOW - DAY).not_valid_after(NOW + 30 * DAY)
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if ca:
        builder = builder.add_extension(
            x509.KeyUsage(True, False, False, False, False, True, True, False, False), critical=True)
    for extension in extensions:
        builder = builder.add_extension(extension, critical=False)
    return builder.sign(signer, hashes.SHA256())


def subtrees(kind, ca_index):
    if kind == "dns":
        return [x509.DNSName("x%d-%d.example" % (ca_index, i)) for i in range(SUBTREES)]
    return [x509.IPAddress(ipaddress.ip_network("10.%d.%d.%d/30" % (ca_index, i // 64, i % 64 * 4))) for i in range(SUBTREES)]


def leaf_names(kind, bad=False):
    if kind == "dns":
        names = [x509.DNSName("h%d.allowed.example" % i) for i in range(NAMES)]
        if bad:
            names[-1] = x509.DNSName("www.x0-7.example")
        return names
    return [x509.IPAddress(ipaddress.ip_address("192.168.%d.%d" % (i // 250, i % 250 + 1))) for i in range(NAMES)]


def chain(folder, label, kind, count, forged=False, bad=False):
    root_key = ec.generate_private_key(ec.SECP256R1())
    root = certificate("Constraint Root", root_key, "Constraint Root", root_key, True)
    keys = [ec.generate_private_key(ec.SECP256R1()) for _ in range(count + 1)]
    certificates = []
    issuer, issuer_key = "Constraint Root", ec.generate_private_key(ec.SECP256R1()) if forged else root_key
    for i in range(count):
        cn = "Constraint CA %d" % (count - 1 - i)
        certificates.insert(0, certificate(cn, keys[i], issuer, issuer_key, True,
                                           [x509.NameConstraints(None, subtrees(kind, count - 1 - i))]))
        issuer, issuer_key = cn, keys[i]
    certificates.insert(0, certificate("leaf", keys[count], issuer, issuer_key, False,
                                       [x509.SubjectAlternativeName(leaf_names(kind, bad))]))
    files = []
    for i, cert in enumerate(certificates + [root]):
        path = os.path.join(folder, "%s_%d.pem" % (label, i))
        with open(path, "wb") as out:
            out.write(cert.public_bytes(serialization.Encoding.PEM))
        files.append(path)
    return files


def main():
    folder = sys.argv[1]
    print(json.dumps({"chains": {
        "forged_dns": chain(folder, "forged_dns", "dns", 4, forged=True),
        "forged_ip": chain(folder, "forged_ip", "ip", 4, forged=True),
        "two_cas": chain(folder, "two_cas", "dns", 2),
        "four_cas": chain(folder, "four_cas", "dns", 4),
        "excluded": chain(folder, "excluded", "dns", 2, bad=True),
    }}))


if __name__ == "__main__":
    main()
