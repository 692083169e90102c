#!/usr/bin/env bash
# Installs what building and testing Zibex needs on Debian 12: the Debian packages, then the
# project's virtual environment .venv (made with the python3 on the PATH, 3.10 or later) holding
# the Python packages of the build and the tests. Nothing is installed into python3 itself
# (Debian's own is externally managed). libdbd-xbase-perl brings `index_dump`, the independent
# reader of index tags in the interoperability tests.
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(build-essential cmake ninja-build pkg-config libicu-dev libsqlite3-dev
          libgtest-dev libbenchmark-dev clang libclang-rt-14-dev python3-dev python3-venv python3-pip
          tzdata libssl-dev libdbd-xbase-perl openssl openssh-client valgrind nlohmann-json3-dev
          microsocks tinyproxy ca-certificates putty-tools argon2 libargon2-dev curl)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

if ! python3 -c 'import sys; sys.exit(sys.version_info < (3, 10))'; then
  echo "install_deps.sh: Zibex needs Python 3.10 or later as python3, found: $(python3 --version 2>&1)" >&2
  exit 1
fi
# A virtual environment whose interpreter or pip no longer runs (its base interpreter gone) is made anew.
if ! .venv/bin/python -m pip --version >/dev/null 2>&1; then
  python3 -m venv --clear .venv
fi
# `pytest-xdist` runs the Python tests in processes side by side. `cryptography` is the independent
# reference of the cipher and encryptor tests; `dbf` and `dbfread` the independent DBF readers and
# writers of the table engine's interoperability tests, and
# libdbd-xbase-perl's `index_dump` the independent reader of compound index files.
# The secure package's references, pinned so that their vector files stay the same:
# `cryptography-vectors` and `pycryptodome-test-vectors` are read in place by the secure suites,
# `pycryptodome`, `ecdsa`, `bcrypt`, `paramiko`, `argon2-cffi`, `trustme` and `tlslite-ng` answer the
# differential checks; Debian's `openssl`, `openssh-client`, `putty-tools` and `argon2` write reference files, `valgrind` runs the constant-time check
# and `nlohmann-json3-dev` reads the Wycheproof files (tests only); `microsocks` and `tinyproxy` are
# the independent SOCKS5 and HTTP CONNECT proxies of the transport tests, `curl` the reference reader of
# their CONNECT answers; `ca-certificates` gives the
# keys suite its real certificates.
.venv/bin/python -m pip install -q --disable-pip-version-check scikit-build-core pytest pytest-xdist dbf dbfread \
  cryptography==48.0.0 cryptography-vectors==48.0.0 pycryptodome==4.7.0 pycryptodome-test-vectors==1.0.33 \
  ecdsa==0.19.2 bcrypt==5.1.0 tlslite-ng==0.8.2 paramiko==4.0.0 argon2-cffi==25.1.0 trustme==1.2.1
