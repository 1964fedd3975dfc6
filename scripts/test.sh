#!/usr/bin/env bash
# Runs every test: the C++ tests of the core under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Python tests against the module built with
# them (and the thread tests with ThreadSanitizer), then against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/system_packages.sh
bash scripts/setup.sh "test,dask,gym,cf"

# The C++ tests use doctest, a header-only test framework.
[ -f /usr/include/doctest/doctest.h ] || install_system_packages doctest-dev

build=build/core-tests-sanitized
# The interpreter of .venv tells CMake where the Eigen installed there lives.
.venv/bin/cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
  -DPELAGRIN_BUILD_MODULE=OFF -DPELAGRIN_BUILD_TESTS=ON -DPELAGRIN_SANITIZE=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
.venv/bin/cmake --build "$build" -j 2
.venv/bin/ctest --test-dir "$build" --output-on-failure

bash tests/sanitizers/run.sh

# The source tree holds no importable module, so this tests the installed one.
.venv/bin/python -m pytest -c pyproject.toml --rootdir . "$@"
