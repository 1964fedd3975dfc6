#!/usr/bin/env bash
# Runs every test, one timed stage after another:
# 1. the C++ tests of the core under AddressSanitizer and UndefinedBehaviorSanitizer,
#    the Python tests against the module built with them (and the thread tests
#    with ThreadSanitizer), then against the installed package;
# 2. the wheel and the source distribution, each in a new virtual environment;
# 3. the Python tests on CPython 3.14, in a kept Debian unstable root.
# Arguments go to the pytest run against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() {
  local start=$SECONDS
  echo "== test: $1"
  shift
  "$@"
  echo "== test: took $((SECONDS - start)) s"
}

core_and_module() {
  source scripts/system_packages.sh
  bash scripts/setup.sh "test,dask,gym,cf,peers,docs,train,outlines"
  # Installing again with other extras finds the module built: no compiling.
  bash scripts/setup.sh "test,gym" >/dev/null
  if grep -qE '^ *\[[0-9]+/[0-9]+\] ' build/setup-install.log; then
    echo "test: installing with other extras compiled the module again (build/setup-install.log)" >&2
    return 1
  fi

  # The C++ tests use doctest, a header-only test framework.
  [ -f /usr/include/doctest/doctest.h ] || install_system_packages doctest-dev
  # The forecast page is opened in headless Chromium through its driver (skipped where they are missing).
  command -v chromium >/dev/null && command -v chromedriver >/dev/null \
    || install_system_packages chromium chromium-driver

  local build=build/core-tests-sanitized
  # The interpreter of .venv tells CMake where the Eigen installed there lives.
  .venv/bin/cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
    -DPELAGRIN_BUILD_MODULE=OFF -DPELAGRIN_BUILD_TESTS=ON -DPELAGRIN_SANITIZE=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  .venv/bin/cmake --build "$build" -j 2
  .venv/bin/ctest --test-dir "$build" --output-on-failure

  bash tests/sanitizers/run.sh

  # The source tree holds no importable module, so this tests the installed one.
  .venv/bin/python -m pytest -c pyproject.toml --rootdir . "$@"

  # The reference documentation from the docstrings: any warning fails the build.
  .venv/bin/python -m sphinx -W --keep-going -q -b html docs build/docs
}

stage "core, sanitizers and the installed package" core_and_module "$@"
stage "the wheel and the source distribution" bash scripts/test_distributions.sh
stage "CPython 3.14" bash scripts/test_python314.sh
