#!/usr/bin/env bash
# Configures and builds the libraries, tests and benchmarks into a build folder.
# ZBX_SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
jobs=${ZBX_JOBS:-$(nproc)}
cmake -S . -B "$dir" -G Ninja -DZBX_BUILD_TESTS=ON -DZBX_BUILD_BENCH=ON -DZBX_BUILD_EXAMPLES=ON \
  -DZBX_SANITIZE="${ZBX_SANITIZE:-0}" ${ZBX_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j "$jobs"
