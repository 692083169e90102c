#!/usr/bin/env bash
# example_cpp.sh <tree>: installs the C++ package of a built tree into <tree>/package, builds
# examples/https_get against the installed package, and runs it against a local https server
# (Python's ssl) whose certificate chains to a root made here: the page must come back, and with
# another root the request must fail. Debian's CMake, where another one is first on the PATH, must
# configure the example against the package too.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$(realpath "$1")
python=${ZBX_PYTHON:-$PWD/.venv/bin/python}
prefix=$tree/package
rm -rf "$prefix"
cmake --install "$tree" --component devel --prefix "$prefix" >/dev/null
cmake -S examples/https_get -B "$tree/https_get" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
  >/dev/null
cmake --build "$tree/https_get" >/dev/null
# The package configures with Debian's CMake too where another one built it (a pip-installed
# CMake 4 names the SQLite target otherwise than 3.25 does).
if [ -x /usr/bin/cmake ] && [ "$(/usr/bin/cmake --version | head -1)" != "$(cmake --version | head -1)" ]; then
  /usr/bin/cmake -S examples/https_get -B "$tree/https_get_debian_cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
fi

scratch=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$scratch"' EXIT
cd "$scratch"
make_root() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" -out "$1.pem" -days 2 \
    -subj "/CN=$1" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
make_root root
make_root other
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr -subj /CN=localhost \
  2>/dev/null
printf 'subjectAltName=DNS:localhost\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' >server.ext
openssl x509 -req -in server.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 -extfile server.ext \
  -out server.pem 2>/dev/null
mkdir www
echo "hello from the local server" >www/page.txt
"$python" - >port 2>server.log <<'PY' &
import functools, http.server, ssl, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory="www")
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain("server.pem", "server.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
server=$!
for _ in $(seq 100); do [ -s port ] && break; sleep 0.1; done
url="https://localhost:$(cat port)/page.txt"

got=$("$tree/https_get/https_get" "$url" root.pem)
expected=$'200 OK\nhello from the local server'
if [ "$got" != "$expected" ]; then
  printf 'https_get printed:\n%s\nexpected:\n%s\n' "$got" "$expected" >&2
  exit 1
fi
if "$tree/https_get/https_get" "$url" other.pem >/dev/null 2>refused.txt; then
  echo "https_get accepted a server certificate from another root" >&2
  exit 1
fi
# A root that did not issue the certificate leaves it untrusted (no signature is at fault).
if ! grep -q "not trusted" refused.txt; then
  echo "https_get refused the other root's server with: $(cat refused.txt)" >&2
  exit 1
fi
echo "https_get: the page came back; another root was refused: $(cat refused.txt)"
