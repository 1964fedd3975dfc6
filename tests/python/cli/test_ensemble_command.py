"""``pelagrin ensemble``: the probability map, and its independence from how runs are executed."""

from __future__ import annotations

import json
import os
import subprocess
import sys

import numpy as np
import pelagrin
import pytest
from PIL import Image


STEPS = 12
RUNS = 5
QUICK = ["--steps", str(STEPS), "--quiet"]


def ensemble_npz(pelagrin_cmd, bay_map, out, *extra) -> bytes:
    result = pelagrin_cmd("ensemble", "--map", bay_map, *QUICK, "--runs", RUNS, "--seed", 40, "--out", out, *extra)
    assert result.code == 0, result.err
    return (out / "ensemble.npz").read_bytes()


@pytest.mark.parametrize("executor", ["two-threads", "dask-cluster"])
def test_probabilities_do_not_depend_on_how_runs_are_executed(pelagrin_cmd, bay_map, tmp_path, request, executor):
    one_thread = ensemble_npz(pelagrin_cmd, bay_map, tmp_path / "one", "--workers", 1)
    if executor == "two-threads":
        other = ensemble_npz(pelagrin_cmd, bay_map, tmp_path / "two", "--workers", 2)
    else:
        address = request.getfixturevalue("dask_scheduler")
        other = ensemble_npz(pelagrin_cmd, bay_map, tmp_path / "dask", "--scheduler", address)
    assert other == one_thread


@pytest.mark.parametrize("any_time", [False, True], ids=["at-the-end", "at-any-step"])
def test_probability_is_the_share_of_runs_that_held_oil(pelagrin_cmd, bay_map, bay_grid, tmp_path, any_time):
    out = tmp_path / "out"
    ensemble_npz(pelagrin_cmd, bay_map, out, "--workers", 2, *(["--any-time"] if any_time else []))

    hits = np.zeros(bay_grid.shape, dtype=np.int32)
    for seed in range(40, 40 + RUNS):
        sim = pelagrin.pelagrin(bay_grid, _random_seed=seed)
        sim.reset(_seed=seed)
        held = np.zeros(bay_grid.shape, dtype=bool)
        for _ in range(STEPS):
            sim.step()
            if any_time:
                held |= np.asarray(sim.density) > 0
        if not any_time:
            held = np.asarray(sim.density) > 0
        hits += held

    with np.load(out / "ensemble.npz") as npz:
        np.testing.assert_array_equal(npz["hits"], hits)
        np.testing.assert_array_equal(npz["probability"], hits / RUNS)
        assert npz["source_points"].shape == (RUNS, 2, 3)
        assert json.loads(str(npz["parameters"]))["any_time"] is any_time
    assert 0 < hits.max() <= RUNS
    with Image.open(out / "probability.png") as png:
        assert png.format == "PNG" and png.width > 300 and png.height > 200


def test_workers_default_to_the_cores_the_process_may_use():
    from pelagrin_spill.runs.executors import default_workers

    allowed = os.sched_getaffinity(0)
    assert default_workers(10**6) == len(allowed)
    assert default_workers(1) == 1
    try:
        os.sched_setaffinity(0, {min(allowed)})
        assert default_workers(8) == 1
    finally:
        os.sched_setaffinity(0, allowed)


# Run in a process of its own: tracemalloc counts every thread's allocations, and a Dask cluster or any other
# background thread left by an earlier test would add its own growth to the figure.
PEAK_BYTES_SCRIPT = """
import sys, tracemalloc
from pathlib import Path
import numpy as np
import pelagrin_spill.runs.ensemble, pelagrin_spill.runs.executors
from pelagrin_spill.runs.ensemble import ensemble
from pelagrin_spill.model.simulation import Parameters, Scenario

# Members that finish at once, so the executor, the tally and the result file are what is measured.
held = np.zeros((6, 6), dtype=bool)
held[2, 3] = True
sources = np.array([[1, 4, 4], [2, 5, 5]], dtype=np.int32)
pelagrin_spill.runs.executors.run_member = lambda *args: (held, sources)
pelagrin_spill.runs.ensemble.save_probability_png = lambda *args: None
scenario = Scenario(grid=np.ones((6, 6), np.int32), parameters=Parameters(), steps=1, seed=1)
out = Path(sys.argv[1])

def peak_bytes(runs):
    tracemalloc.start()
    try:
        ensemble(scenario, runs, out / str(runs), workers=2, progress=False)
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()

peak_bytes(10)  # imports and first-use caches
print(peak_bytes(1_000), peak_bytes(10_000))
"""


def test_memory_does_not_grow_with_the_number_of_runs(tmp_path):
    done = subprocess.run(
        [sys.executable, "-c", PEAK_BYTES_SCRIPT, str(tmp_path)], capture_output=True, text=True, timeout=600
    )
    assert done.returncode == 0, done.stderr
    few, many = map(int, done.stdout.split())
    # Keeping anything per run (a seed, a future, a member's sources) would add about 25 bytes or more per run.
    assert many - few < 100_000, (few, many)
    sources = np.array([[1, 4, 4], [2, 5, 5]], dtype=np.int32)
    with np.load(tmp_path / "10000" / "ensemble.npz") as npz:
        assert npz["hits"][2, 3] == 10_000 and npz["seeds"][-1] == 10_000
        np.testing.assert_array_equal(npz["source_points"][-1], sources)
