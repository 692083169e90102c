#!/usr/bin/env bash
# The main job: installs what is needed, builds and installs the Python package with pip, and
# runs the Python example over the sample folders of DBF tables.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh
CMAKE_BUILD_PARALLEL_LEVEL=${ZBX_JOBS:-$(nproc)} \
  python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore .
python3 examples/sample_tables.py "${1:-../shared/testdata/xbase}"
