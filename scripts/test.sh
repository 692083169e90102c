#!/usr/bin/env bash
# The test command: installs what is needed, builds the Python package with pip,
# builds and briefly runs the fuzz targets, builds with ASan+UBSan and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ZBX_JOBS:-$(nproc)}
scripts/install_deps.sh

# The Python package builds with pip.
python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore .

# Fuzz targets must keep building; each runs briefly.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZBX_BUILD_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
for f in build-fuzz/tests/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  if ! "$f" -runs=20000 -max_len=4096 >"$f.log" 2>&1; then
    tail -50 "$f.log"; echo "fuzz target $f failed"; exit 1
  fi
done

ZBX_SANITIZE=1 scripts/build.sh build-asan
build-asan/examples/sample_tables ../shared/testdata/xbase >/dev/null
rm -rf build-asan/gtest-results
GTEST_OUTPUT="xml:$PWD/build-asan/gtest-results/" ctest --test-dir build-asan --output-on-failure
python3 scripts/gtest_summary.py build-asan/gtest-results
