#!/usr/bin/env bash
# Run by test_python314.sh inside the Debian unstable root, after
# python314_in_root.sh: builds the C++ tests and the module against that
# distribution's Eigen (5.x, unpacked from its package, not installed, so the
# root keeps no system Eigen) and runs the tests that pin results to the bit.
set -euo pipefail
cd /build/pelagrin

unpacked=/build/system-packages
rm -rf "$unpacked" && mkdir -p "$unpacked/debs"
fetch() { (cd "$unpacked/debs" && apt-get download -qq "$@"); }
# A root kept for long may list versions the mirror no longer has.
fetch libeigen3-dev doctest-dev 2>/dev/null \
  || { apt-get -qq -o Acquire::Check-Valid-Until=false update && fetch libeigen3-dev doctest-dev; }
for deb in "$unpacked"/debs/*.deb; do dpkg-deb -x "$deb" "$unpacked"; done
echo "eigen 5: $(dpkg-deb -f "$unpacked"/debs/libeigen3-dev_*.deb Version)"

python=/build/venv/bin/python
# Without cmeel-eigen in this environment, CMake takes the Eigen on CMAKE_PREFIX_PATH.
"$python" -m pip -q install scikit-build-core pybind11 cmake ninja
export PATH="/build/venv/bin:$PATH" CMAKE_PREFIX_PATH="$unpacked/usr"

build=build/eigen5-core
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$python" \
  -DPELAGRIN_BUILD_MODULE=OFF -DPELAGRIN_BUILD_TESTS=ON -DDOCTEST_INCLUDE_DIR="$unpacked/usr/include" >/dev/null
grep -q "^Eigen3_DIR:PATH=$unpacked/" "$build/CMakeCache.txt" || { echo "eigen 5: not the Eigen that was unpacked" >&2; exit 1; }
cmake --build "$build" -j 2
ctest --test-dir "$build" --output-on-failure

"$python" -m pip -q install --no-build-isolation --no-deps --force-reinstall -Cbuild-dir=build/eigen5-module .
grep -q "^Eigen3_DIR:PATH=$unpacked/" build/eigen5-module/CMakeCache.txt || { echo "eigen 5: not the Eigen that was unpacked" >&2; exit 1; }
"$python" -m pytest -c pyproject.toml --rootdir . -p no:cacheprovider -q \
  tests/python/test_golden.py tests/python/test_step.py tests/python/test_readout.py tests/python/test_reset.py \
  tests/python/test_map_file.py tests/python/test_construction.py tests/python/test_module.py
