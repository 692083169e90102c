#!/usr/bin/env bash
# Configures and builds the libraries, tests, benchmarks and examples into a build folder
# (the normal g++ build; the sanitizer tree is the test command's).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
jobs=${ZBX_JOBS:-$(nproc)}
cmake -S . -B "$dir" -G Ninja -DZBX_BUILD_TESTS=ON -DZBX_BUILD_BENCH=ON -DZBX_BUILD_EXAMPLES=ON \
  ${ZBX_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j "$jobs"
