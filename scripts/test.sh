#!/usr/bin/env bash
# The test command: installs what is needed, builds with ASan+UBSan, runs every
# test, builds the fuzz targets and the Python package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh
ZBX_SANITIZE=1 scripts/build.sh build-asan
ctest --test-dir build-asan --output-on-failure
# Fuzz targets must keep building; each runs briefly over its seeds.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZBX_BUILD_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "${ZBX_JOBS:-$(nproc)}"
for f in build-fuzz/tests/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  "$f" -runs=20000 -max_len=4096 >/dev/null 2>&1 || { echo "fuzz target $f failed"; "$f" -runs=20000 -max_len=4096; exit 1; }
done
# The Python package builds with pip.
python3 -m pip install -q --disable-pip-version-check .
