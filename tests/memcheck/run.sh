#!/usr/bin/env bash
# Builds the extension module with AddressSanitizer and UndefinedBehaviorSanitizer
# into its own build folder, then runs views_and_threads.py against it with the
# sanitizer runtime loaded into Python. Exits non-zero on any failure or report.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/asan-module
python="$PWD/.venv/bin/python"
.venv/bin/cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELAGRIN_SANITIZE=ON \
  -DPython_EXECUTABLE="$python" -Dpybind11_DIR="$("$python" -m pybind11 --cmakedir)" >/dev/null
.venv/bin/cmake --build "$build" -j "$(nproc)" --target pelagrin

# The runtime must come from the compiler that built the module, and be loaded
# before anything else: Python itself is not built with the sanitizer.
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
runtime=$("$compiler" -print-file-name=libasan.so)
if [[ ! -e "$runtime" ]]; then
  echo "no AddressSanitizer runtime found for $compiler" >&2
  exit 1
fi

LD_PRELOAD="$runtime" ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  PYTHONPATH="$PWD/$build" "$python" tests/memcheck/views_and_threads.py "$build"
