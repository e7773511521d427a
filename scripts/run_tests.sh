#!/usr/bin/env bash
# Builds the core library once with the C++ tests and the extension module, runs the C++
# tests (GoogleTest under CTest) and the Python tests (pytest) against that build, then
# runs the C++ tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
# Everything Python runs in the virtual environment that setup.sh prepares (.venv, or the active
# one): its bin comes first on PATH for all that this starts, and the builds are configured with its
# interpreter, which the C++ tests start the simulator with. Exits non-zero when anything fails.
set -uo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}

bash scripts/setup.sh || exit 1
env_dir=${VIRTUAL_ENV:-$PWD/.venv}
export VIRTUAL_ENV=$env_dir PATH="$env_dir/bin:$PATH"
python=$env_dir/bin/python

# The simulated workstation must start with that interpreter, as the tests start it (python -m sim
# in the repository): when it cannot, one line says why, instead of a failure from every test that
# uses it.
sim_err=$(mktemp)
sim_ports=$(timeout 120 "$python" -m sim </dev/null 2>"$sim_err" | head -n 1)
if [[ $sim_ports != *'"ws_port"'* ]]; then
  why=$(grep -v '^[[:space:]]*$' "$sim_err" | tail -n 1)
  echo "run_tests: the simulator does not start with $python (${why:-it reported no ports}), so no test that uses it can run; mend that environment (scripts/setup.sh)" >&2
  rm -f "$sim_err"
  exit 1
fi
rm -f "$sim_err"

# The tests that switch to a locale with a decimal comma skip without one; compile it into the
# build tree when the system has none (needs only the locale sources, no root).
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  mkdir -p build/locale
  if [ -d build/locale/de_DE.UTF-8 ] || localedef -i de_DE -f UTF-8 build/locale/de_DE.UTF-8 >/dev/null 2>&1; then
    export LOCPATH="$PWD/build/locale"
  else
    echo "note: no German locale; the decimal-comma tests will be skipped"
  fi
fi

status=0
configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DPython_EXECUTABLE="$python" \
    -Dpybind11_DIR="$("$python" -m pybind11 --cmakedir)" "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$JOBS"
}

# --tsan: only the C++ tests (the stress tests among them), built with ThreadSanitizer in a tree
# of their own; slow, so not part of the default run. Prints how many reports it saw.
if [ "${1:-}" = "--tsan" ]; then
  mkdir -p build-tsan
  configure_and_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DQUAVEL_SANITIZE_THREAD=ON -DQUAVEL_BUILD_TESTS=ON -DQUAVEL_BUILD_PYTHON=OFF || exit 1
  echo "== C++ tests under ThreadSanitizer"
  (cd build-tsan && TSAN_OPTIONS="second_deadlock_stack=1 history_size=4 suppressions=$PWD/../tests/cpp/tsan.supp" \
    ctest --output-on-failure -j "$JOBS" 2>&1 | tee ctest.log)
  status=$?
  echo "ThreadSanitizer reports: $(grep -c '^WARNING: ThreadSanitizer' build-tsan/ctest.log)"
  exit $status
fi

mkdir -p build build-asan
# No debug information in this build: it costs build time that CI does not have to spare.
configure_and_build build -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0" -DQUAVEL_BUILD_TESTS=ON \
  -DQUAVEL_BUILD_PYTHON=ON || exit 1

echo "== C++ tests"
(cd build && ctest --output-on-failure -j "$JOBS") || status=1

echo "== Python tests"
PYTHONPATH="$PWD/build/python:$PWD/python${PYTHONPATH:+:$PYTHONPATH}" "$python" -m pytest -q tests/python tests/sim
rc=$?
if [ $rc -ne 0 ] && [ $rc -ne 5 ]; then status=1; fi

echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DQUAVEL_SANITIZE=ON -DQUAVEL_BUILD_TESTS=ON -DQUAVEL_BUILD_PYTHON=OFF || exit 1
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions="$PWD/../tests/cpp/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$JOBS") || status=1

if [ $status -ne 0 ]; then
  echo "Some tests failed." >&2
fi
exit $status
