#!/usr/bin/env python3
"""Python's http.client as a peer of the HTTP client tests: a GET of the address given, then the
response body on stdout, or "error: <exception class>" when the exchange fails."""
import http.client
import sys
from urllib.parse import urlsplit


def main():
    url = urlsplit(sys.argv[1])
    try:
        connection = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
        connection.request("GET", url.path or "/")
        sys.stdout.buffer.write(connection.getresponse().read())
    except Exception as error:  # the failure is the answer
        sys.stdout.write("error: " + type(error).__name__)


if __name__ == "__main__":
    main()
