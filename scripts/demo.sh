#!/usr/bin/env bash
# Sets everything up, installs the quavel_link package with pip and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3}

bash scripts/setup.sh
echo "== installing quavel_link"
"$PYTHON" -m pip install -q --no-build-isolation .
# The demo's error example comes from the test build's companion module.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUAVEL_BUILD_TESTS=ON -DQUAVEL_BUILD_PYTHON=ON \
  -DPython_EXECUTABLE="$(command -v "$PYTHON")" -Dpybind11_DIR="$("$PYTHON" -m pybind11 --cmakedir)" >/dev/null
cmake --build build -j "$(nproc)" --target _quavel_link_testing >/dev/null
echo "== demo"
cd examples && QUAVEL_BUILD_DIR="$PWD/../build" "$PYTHON" demo.py
