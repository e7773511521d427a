#!/usr/bin/env bash
# Installs what building, testing and the demo need, skipping whatever is already there: Debian
# packages through apt (as root or through sudo), and the project's virtual environment .venv,
# made from $PYTHON (default python3), with the Python packages installed into it through pip.
# An active virtual environment ($VIRTUAL_ENV) is used instead of .venv, as it is.
# Safe to run again: a working .venv is kept, and pip runs only when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "setup: $*"; }
fail() {
  echo "setup: $*" >&2
  exit 1
}

# What matters about an interpreter, one fact a line: version, base prefix, real executable,
# whether its C headers are there, whether it can bootstrap pip into a new environment, and
# whether it has pip itself.
describe() {
  "$1" - <<'PY'
import importlib.util, os, sys, sysconfig
print("%d.%d" % sys.version_info[:2])
print(sys.base_prefix)
print(os.path.realpath(sys.executable))
print(int(os.path.exists(os.path.join(sysconfig.get_path("include"), "Python.h"))))
print(int(importlib.util.find_spec("ensurepip") is not None))
print(int(importlib.util.find_spec("pip") is not None))
PY
}

if [ -n "${VIRTUAL_ENV:-}" ]; then
  env_dir=$VIRTUAL_ENV
  base=$VIRTUAL_ENV/bin/python
  [ -x "$base" ] || fail "the active virtual environment $VIRTUAL_ENV has no bin/python; deactivate it or mend it"
  say "using the active virtual environment $VIRTUAL_ENV"
else
  env_dir=$PWD/.venv
  base=${PYTHON:-python3}
  command -v "$base" >/dev/null ||
    fail "there is no $base: install Python 3.11 (on Debian: apt-get install python3) or set PYTHON to one"
fi
facts=$(describe "$base") || fail "$base does not run"
mapfile -t base_facts <<<"$facts"
if [ "${base_facts[0]}" != 3.11 ]; then
  fail "Python 3.11 is required ($base is $("$base" --version 2>&1)); set PYTHON to a Python 3.11"
fi

# Keep a working .venv; make it anew when it is broken, or when PYTHON names another interpreter
# than the one it was made from.
make_env=0
if [ -z "${VIRTUAL_ENV:-}" ]; then
  if [ ! -e "$env_dir" ]; then
    make_env=1
  elif ! facts=$(describe "$env_dir/bin/python" 2>/dev/null); then
    say ".venv does not work (its interpreter is gone?); making it anew"
    make_env=1
  else
    mapfile -t env_facts <<<"$facts"
    if [ "${env_facts[5]}" != 1 ]; then
      say ".venv has no pip (an interrupted setup?); making it anew"
      make_env=1
    elif [ -n "${PYTHON:-}" ] && [ "${env_facts[1]}" != "${base_facts[1]}" ]; then
      say ".venv was made from the Python in ${env_facts[1]}; making it anew from $base"
      make_env=1
    fi
  fi
elif [ "${base_facts[5]}" != 1 ]; then
  fail "the active virtual environment $VIRTUAL_ENV has no pip"
fi

apt_packages=(
  g++ pkg-config locales
  libboost1.81-dev libboost-json1.81-dev libboost-system1.81-dev libboost-date-time1.81-dev
  libssl-dev libtinyxml2-dev libfmt-dev libgtest-dev
)
# Debian's own interpreter keeps its headers and the venv bootstrap in separate packages.
debian_python=""
if command -v dpkg-query >/dev/null && dpkg-query -S "${base_facts[2]}" >/dev/null 2>&1; then
  debian_python=python${base_facts[0]}
fi
if [ "${base_facts[3]}" != 1 ]; then
  [ -n "$debian_python" ] || fail "$base lacks its C headers (Python.h); use a Python 3.11 that has them"
  apt_packages+=("$debian_python-dev")
fi
if [ $make_env = 1 ] && [ "${base_facts[4]}" != 1 ]; then
  [ -n "$debian_python" ] || fail "$base cannot make a virtual environment (no ensurepip); use a Python 3.11 that can"
  apt_packages+=("$debian_python-venv")
fi

missing=()
for package in "${apt_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  hint="install them yourself (apt-get install ${missing[*]}) and run this again"
  command -v apt-get >/dev/null || fail "needs the Debian packages ${missing[*]} but there is no apt-get; $hint"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || fail "needs the Debian packages ${missing[*]}, but this is neither root nor has sudo; $hint"
    sudo=(sudo)
  fi
  say "installing Debian packages: ${missing[*]}"
  log=$(mktemp)
  if ! { "${sudo[@]}" apt-get update -qq &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
    >"$log" 2>&1; then
    tail -n 15 "$log" >&2
    rm -f "$log"
    fail "installing the Debian packages failed (no network, or not allowed?); $hint"
  fi
  rm -f "$log"
fi

if [ $make_env = 1 ]; then
  rm -rf "$env_dir"
  say "making the virtual environment .venv from $base (Python ${base_facts[0]} in ${base_facts[1]})"
  if ! "$base" -m venv "$env_dir"; then
    rm -rf "$env_dir"
    fail "could not make the virtual environment .venv from $base"
  fi
fi
python=$env_dir/bin/python
export PATH="$env_dir/bin:$PATH" # cmake and ninja from the environment count, if it has them

# Python packages: the build backend and binding library, what the tests and the simulator use,
# and cmake and ninja unless the system has them new enough.
pip_missing=$("$python" - <<'PY'
import importlib.metadata as md
import re
import shutil
import subprocess

# name: (lowest version, first version too new)
wanted = {
    # From 3.0.2 on, integer and float parameters show differently in the generated signatures.
    "pybind11": ((3, 0), (3, 0, 2)),
    "scikit-build-core": ((0, 10), None),
    "pytest": ((7,), None),
    "websockets": ((13,), None),
    "cryptography": ((41,), None),
    # Only the demo draws plots; the library and its tests do without.
    "matplotlib": ((3,), None),
    "cmake": ((3, 25), None),
    "ninja": ((1, 10), None),
}


def numbers(text):
    match = re.search(r"(\d+)(?:\.(\d+))?(?:\.(\d+))?", text or "")
    return tuple(int(part) for part in match.groups() if part is not None) if match else None


def tool_version(name):
    path = shutil.which(name)
    if path is None:
        return None
    try:
        out = subprocess.run([path, "--version"], capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    return numbers(out)


missing = []
for name, (lowest, too_new) in wanted.items():
    try:
        version = numbers(md.version(name))
    except md.PackageNotFoundError:
        version = tool_version(name) if name in ("cmake", "ninja") else None
    if version is None or version < lowest or (too_new and version >= too_new):
        spec = f"{name}>={'.'.join(map(str, lowest))}"
        if too_new:
            spec += f",<{'.'.join(map(str, too_new))}"
        missing.append(spec)
print(" ".join(missing))
PY
) || fail "could not check the Python packages in $env_dir"
if [ -n "$pip_missing" ]; then
  say "installing Python packages into $env_dir: $pip_missing"
  # shellcheck disable=SC2086
  "$python" -m pip install -q $pip_missing ||
    fail "installing the Python packages failed (no network, or no package index reachable? pip says why above); run this again once it is"
fi
