#!/usr/bin/env bash
# Sets everything up (the project's virtual environment .venv included), installs the
# quavel_link package into that environment with pip and runs the demo with it: a cyclic
# voltammetry and an impedance sweep on the simulated workstation, with live rows, the resulting
# datasets and, given matplotlib, their plots as PNG files in demo-output/ (git ignores it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# The environment setup.sh prepared: the active one, or the project's own.
env_dir=${VIRTUAL_ENV:-$PWD/.venv}
export VIRTUAL_ENV=$env_dir PATH="$env_dir/bin:$PATH"
python=$env_dir/bin/python

echo "== installing quavel_link into $env_dir"
"$python" -m pip install -q --no-build-isolation . ||
  { echo "demo: building or installing quavel_link failed (see above)" >&2; exit 1; }
echo "== demo"
"$python" examples/demo.py
