#!/usr/bin/env bash
# The main job: installs what is needed (scripts/install_deps.sh: the Debian packages and the
# virtual environment .venv), builds and installs the Python package into .venv with pip, and runs
# the Python example with .venv's interpreter over the sample tables: tests/data/xbase, or the
# folder given as the argument.
set -euo pipefail
folder=()
[ $# -gt 0 ] && folder=("$(realpath -m "$1")")
cd "$(dirname "$0")/.."
scripts/install_deps.sh
CMAKE_BUILD_PARALLEL_LEVEL=${ZBX_JOBS:-$(nproc)} .venv/bin/python -m pip install -q --disable-pip-version-check .
.venv/bin/python examples/sample_tables.py "${folder[@]}"
