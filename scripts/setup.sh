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

wanted = {
    "pybind11": (3,),
    "scikit-build-core": (0, 10),
    "pytest": (7,),
    "websockets": (13,),
    "cryptography": (41,),
    "cmake": (3, 25),
    "ninja": (1, 10),
}
missing = []
for name, minimum in wanted.items():
    try:
        version = tuple(int(part) for part in md.version(name).split(".")[:2] if part.isdigit())
    except md.PackageNotFoundError:
        version = None
    if name in ("cmake", "ninja") and version is None and shutil.which(name):
        continue  # a system installation will do; CMake's own version check decides
    if version is None or version < minimum:
        missing.append(f"{name}>={'.'.join(map(str, minimum))}")
print(" ".join(missing))
PY
)
if [ -n "$pip_missing" ]; then
  echo "setup: installing $pip_missing"
  # shellcheck disable=SC2086
  "$PYTHON" -m pip install -q $pip_missing
fi
