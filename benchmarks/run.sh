#!/usr/bin/env bash
# Runs every benchmark; each prints figures and ratios measured in this run.
# Usage: bash benchmarks/run.sh   (after the README's set-up has run once)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x .venv/bin/python ] || bash scripts/setup.sh
.venv/bin/cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
  -DPELAGRIN_BUILD_MODULE=OFF -DPELAGRIN_BUILD_BENCHMARKS=ON >/dev/null
.venv/bin/cmake --build build/bench >/dev/null
./build/bench/bench_core
.venv/bin/python benchmarks/bench_python.py
.venv/bin/python benchmarks/bench_numpy.py
if [ -f benchmarks/bench_threads.py ]; then .venv/bin/python benchmarks/bench_threads.py; fi
.venv/bin/python benchmarks/bench_step_threads.py
.venv/bin/python benchmarks/bench_ensemble_workers.py
.venv/bin/python benchmarks/bench_forcing.py
.venv/bin/python benchmarks/bench_oil.py
.venv/bin/python benchmarks/bench_stranding.py
.venv/bin/python benchmarks/bench_library_run.py
# The environments need the extra: pip install '.[gym]'.
if .venv/bin/python -c "import gymnasium" 2>/dev/null; then
  .venv/bin/python benchmarks/bench_gym_vector.py
  .venv/bin/python benchmarks/bench_survey_batch.py
fi
