#!/usr/bin/env python3
"""Parses TLS 1.3 CertificateRequest and NewSessionTicket messages with tlslite-ng. Each input
line is `case kind message` (kind certificate_request or new_session_ticket, the message in
hexadecimal from its type byte); each output line the case name and hexadecimal fields:
certificate_request: context, then per extension its type (2 bytes) and data;
new_session_ticket: lifetime, age_add, nonce, ticket, number of extensions (1 byte)."""
import sys

from tlslite.messages import CertificateRequest, NewSessionTicket
from tlslite.utils.codec import Parser

for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    case, kind, data = f[0], f[1], bytes.fromhex(f[2])
    p = Parser(bytearray(data[1:]))
    if kind == "certificate_request":
        m = CertificateRequest((3, 4)).parse(p)
        fields = [bytes(m.certificate_request_context)]
        for ext in m.extensions:
            fields += [ext.extType.to_bytes(2, "big"), bytes(ext.extData)]
    else:
        m = NewSessionTicket().parse(p)
        fields = [m.ticket_lifetime.to_bytes(4, "big"), m.ticket_age_add.to_bytes(4, "big"),
                  bytes(m.ticket_nonce), bytes(m.ticket), bytes([len(m.extensions)])]
    print(case, *[x.hex() or "-" for x in fields])
