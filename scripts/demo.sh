#!/usr/bin/env bash
# Sets everything up, installs the quavel_link package with pip and runs the demo: a cyclic
# voltammetry and an impedance sweep on the simulated workstation, with live rows, the resulting
# datasets and, given matplotlib, their plots as PNG files.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=${PYTHON:-python3}

bash scripts/setup.sh
echo "== installing quavel_link"
"$PYTHON" -m pip install -q --no-build-isolation .
echo "== demo"
"$PYTHON" examples/demo.py
