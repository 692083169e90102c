#!/usr/bin/env bash
# The main job: installs what is needed, builds, and runs the example over the
# sample folder of DBF tables.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh
scripts/build.sh build
build/examples/sample_tables "${1:-../shared/testdata/xbase}"
