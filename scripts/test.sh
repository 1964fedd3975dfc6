#!/usr/bin/env bash
# Runs every test: the C++ tests of the core under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Python tests against the installed package,
# then the module itself under the sanitizers (old views, threads).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh "test,dask,gym,cf"

build=build/core-tests-sanitized
.venv/bin/cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELAGRIN_BUILD_MODULE=OFF -DPELAGRIN_BUILD_TESTS=ON -DPELAGRIN_SANITIZE=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
.venv/bin/cmake --build "$build" -j 2
.venv/bin/ctest --test-dir "$build" --output-on-failure

bash tests/memcheck/run.sh

# The source tree holds no importable module, so this tests the installed one.
.venv/bin/python -m pytest -c pyproject.toml --rootdir . "$@"
