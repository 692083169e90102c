"""Parses a handshake message with tlslite-ng's message classes and lists its extensions.

tlslite_parse.py <file> <client_hello|server_hello|encrypted_extensions>: one line per extension,
  <code> <tlslite class> <the extension data as tlslite encodes the values it parsed, in hex>
so a value tlslite reads differently from what was written shows up as different bytes.
"""
import sys

from tlslite.messages import ClientHello, EncryptedExtensions, ServerHello
from tlslite.utils.codec import Parser

KINDS = {'client_hello': ClientHello, 'server_hello': ServerHello, 'encrypted_extensions': EncryptedExtensions}


def main():
    data = open(sys.argv[1], 'rb').read()
    message = KINDS[sys.argv[2]]().parse(Parser(bytearray(data[1:])))
    for ext in message.extensions or []:
        print(ext.extType, type(ext).__name__, bytes(ext.extData).hex())


if __name__ == '__main__':
    main()
