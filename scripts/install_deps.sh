#!/usr/bin/env bash
# Installs what building and testing Zibex needs on Debian 12 with Python 3. libdbd-xbase-perl
# brings `index_dump`, the independent reader of index tags in the interoperability tests.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libicu-dev libsqlite3-dev
          libgtest-dev libbenchmark-dev clang libclang-rt-14-dev python3-dev tzdata
          libssl-dev libdbd-xbase-perl)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
# `cryptography` is the independent reference of the cipher and encryptor tests; `dbf` and `dbfread`
# the independent DBF readers and writers of the table engine's interoperability tests, and
# libdbd-xbase-perl's `index_dump` the independent reader of compound index files.
python3 -m pip install -q --disable-pip-version-check scikit-build-core pytest cryptography dbf dbfread
