#!/usr/bin/env bash
# Installs what building and testing need (Debian packages and Python packages), skipping
# whatever is already there. Safe to run again.
set -euo pipefail

PYTHON=${PYTHON:-python3}

if ! "$PYTHON" -c 'import sys; sys.exit(0 if sys.version_info[:2] == (3, 11) else 1)'; then
  echo "setup: Python 3.11 is required ($PYTHON is $("$PYTHON" --version 2>&1))" >&2
  exit 1
fi

apt_packages=(
  g++ pkg-config locales
  libboost1.81-dev libboost-json1.81-dev libboost-system1.81-dev libboost-date-time1.81-dev
  libssl-dev libtinyxml2-dev libfmt-dev libgtest-dev
)
missing=()
for package in "${apt_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Python packages: the build backend and binding library, and what the tests and the simulator use.
pip_missing=$("$PYTHON" - <<'PY'
import importlib.metadata as md
import shutil

# name: (lowest version, first version that no longer fits or None)
wanted = {
    # From 3.0.2 on, integer and float parameters show differently in the generated signatures.
    "pybind11": ((3, 0), (3, 0, 2)),
    "scikit-build-core": ((0, 10), None),
    "pytest": ((7,), None),
    "websockets": ((13,), None),
    "cryptography": ((41,), None),
    "cmake": ((3, 25), None),
    "ninja": ((1, 10), None),
}
missing = []
for name, (minimum, below) in wanted.items():
    try:
        version = tuple(int(part) for part in md.version(name).split(".")[:3] if part.isdigit())
    except md.PackageNotFoundError:
        version = None
    if name in ("cmake", "ninja") and version is None and shutil.which(name):
        continue  # a system installation will do; CMake's own version check decides
    if version is None or version < minimum or (below is not None and version >= below):
        spec = f"{name}>={'.'.join(map(str, minimum))}"
        if below is not None:
            spec += f",<{'.'.join(map(str, below))}"
        missing.append(spec)
print(" ".join(missing))
PY
)
if [ -n "$pip_missing" ]; then
  echo "setup: installing $pip_missing"
  # shellcheck disable=SC2086
  "$PYTHON" -m pip install -q $pip_missing
fi
