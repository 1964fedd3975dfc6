"""``pelagrin ensemble``: the probability map, and its independence from how runs are executed."""

from __future__ import annotations

import json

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


@pytest.fixture(scope="module")
def dask_scheduler():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(
        n_workers=1, threads_per_worker=2, processes=False, dashboard_address=None
    ) as cluster:
        yield cluster.scheduler_address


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
