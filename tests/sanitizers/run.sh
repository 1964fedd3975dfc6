#!/usr/bin/env bash
# Runs the extension module under the sanitizers, each build in a folder of its own:
#   1. AddressSanitizer with UndefinedBehaviorSanitizer: the stress driver of old
#      views and threads, then the whole pytest suite;
#   2. ThreadSanitizer: the core's thread tests, the stress driver and the tests that drive threads (the
#      environments' native batch among them).
# Exits non-zero on any failure or sanitizer report, and prints the reports.
# Usage: bash tests/sanitizers/run.sh [asan|tsan]   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/../.."

python="$PWD/.venv/bin/python"
here=tests/sanitizers
# Leak detection stays off: the interpreter keeps objects alive at exit on
# purpose (interned strings, static types, the state of NumPy and of the
# binding library), and every allocation of the module is made under the
# interpreter's frames, so no suppression could tell its leaks from ours.
# The core's own leaks are checked by the C++ tests, which run with it on.
asan_options=detect_leaks=0
ubsan_options=print_stacktrace=1:halt_on_error=1
tsan_options=halt_on_error=1:second_deadlock_stack=1

# build_module BUILD_DIR CMAKE_OPTION: builds the module and installs it, with its
# type stub, into BUILD_DIR/site, laid out as a wheel installs it.
build_module() {
  .venv/bin/cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$2" \
    -DPython_EXECUTABLE="$python" -Dpybind11_DIR="$("$python" -m pybind11 --cmakedir)" >/dev/null
  .venv/bin/cmake --build "$1" -j 2 --target pelagrin
  .venv/bin/cmake --install "$1" --prefix "$PWD/$1/site" >/dev/null
}

runtime_of() {  # runtime_of BUILD_DIR LIBRARY: the library as the compiler that built the module ships it
  local compiler library
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$1/CMakeCache.txt")
  library=$("$compiler" -print-file-name="$2")
  if [[ ! -e "$library" ]]; then
    echo "no $2 found for $compiler" >&2
    exit 1
  fi
  echo "$library"
}

# run_sanitized BUILD_DIR RUNTIME COMMAND...: runs COMMAND with the module
# installed in BUILD_DIR/site first on the path and the sanitizer runtime loaded into Python.
# Python itself is not built with the sanitizer, so the runtime has to be
# preloaded; the C++ runtime goes with it, or the runtime's interceptor of
# C++ throws finds nothing to forward to and aborts at the first exception
# the module raises. Reports go to files (pytest captures standard error, and
# a report that ends the process would be lost with the capture), which are
# printed and fail the run.
run_sanitized() {
  local build=$1 runtime=$2 reports status=0
  shift 2
  reports="$PWD/$build/reports"
  rm -rf "$reports" && mkdir -p "$reports"
  ASAN_OPTIONS="$asan_options:log_path=$reports/asan" UBSAN_OPTIONS="$ubsan_options:log_path=$reports/ubsan" \
    TSAN_OPTIONS="$tsan_options:log_path=$reports/tsan" SANITIZER_REPORTS="$reports" PELAGRIN_SANITIZED_BUILD="$PWD/$build/site" \
    LD_PRELOAD="$(runtime_of "$build" "$runtime") $(runtime_of "$build" libstdc++.so)" \
    PYTHONPATH="$PWD/$build/site:$PWD/$here" "$@" || status=$?
  if compgen -G "$reports/*" >/dev/null; then
    cat "$reports"/*
    echo "sanitizer reports above (from $build)" >&2
    exit 1
  fi
  if [[ $status != 0 ]]; then
    echo "failed under the sanitizer of $build (exit $status)" >&2
    exit "$status"
  fi
}

pytest_sanitized() {  # pytest_sanitized BUILD_DIR RUNTIME PYTEST_ARGS...
  local build=$1 runtime=$2
  shift 2
  run_sanitized "$build" "$runtime" "$python" -m pytest -c pyproject.toml --rootdir . -p no:cacheprovider \
    -p sanitized_module "$@"
}

address_and_undefined() {
  local build=build/asan-module
  build_module "$build" -DPELAGRIN_SANITIZE=ON
  run_sanitized "$build" libasan.so "$python" "$here/views_and_threads.py" "$build/site"
  # Deselected, with the reasons: tests that measure a process's peak memory
  # would measure the sanitizer's shadow memory and quarantine; the training
  # tests load torch, a large native library built without the sanitizer, under
  # its runtime, for code that is pure Python (the main run covers it).
  pytest_sanitized "$build" libasan.so tests/python --durations=10 \
    --deselect tests/python/cli/test_map_command.py::test_small_box_reads_little_of_the_land_mask \
    --deselect tests/python/cli/test_streamed_results.py::test_a_long_runs_memory_stays_flat_however_many_steps_it_stores \
    --ignore tests/python/environments/test_gym_training.py
}

thread() {
  # The core's thread tests step one simulator on 2, 3, 4 and 8 threads
  # whatever the machine's cores, which the module's tests cannot ask for.
  local core=build/tsan-core-tests
  .venv/bin/cmake -S . -B "$core" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$python" \
    -DPELAGRIN_BUILD_MODULE=OFF -DPELAGRIN_BUILD_TESTS=ON -DPELAGRIN_SANITIZE_THREAD=ON >/dev/null
  .venv/bin/cmake --build "$core" -j 2 --target core_tests
  TSAN_OPTIONS="$tsan_options" "$core/core_tests" --source-file='*two_thread_step*' | grep -v "^looked for too long$"
  local build=build/tsan-module
  build_module "$build" -DPELAGRIN_SANITIZE_THREAD=ON
  run_sanitized "$build" libtsan.so "$python" "$here/views_and_threads.py" "$build/site"
  pytest_sanitized "$build" libtsan.so tests/python/test_threads.py tests/python/test_two_thread_step.py tests/python/test_step_threads.py \
    tests/python/cli/test_ensemble_command.py tests/python/environments/test_gym_survey_batch.py --durations=5
}

case "${1:-both}" in
  asan) address_and_undefined ;;
  tsan) thread ;;
  both)
    address_and_undefined
    thread
    ;;
  *) echo "usage: $0 [asan|tsan]" >&2; exit 2 ;;
esac
