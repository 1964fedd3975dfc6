"""Small fixtures shared by the Python tests of the `pelagrin` module."""

from pathlib import Path

import numpy as np
import pytest

import pelagrin


def _write_map(directory, text, name="map.csv"):
    """Writes `text` byte for byte (no newline translation) to directory/name; returns the path as str."""
    path = Path(directory) / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text.encode())
    return str(path)


@pytest.fixture
def write_map():
    """`write_map(tmp_path, text, name="map.csv") -> str`: a map file with exactly this text."""
    return _write_map


@pytest.fixture
def small_sim():
    """`small_sim(cells=None, **params)`: a simulator on `cells` (a map path or a matrix; 8 x 6 open
    sea by default), with a fixed seed unless `_random_seed` is given, so nothing is printed."""

    def build(cells=None, **params):
        if cells is None:
            cells = np.ones((8, 6), dtype=np.int32)
        params.setdefault("_random_seed", 1)
        return pelagrin.pelagrin(cells, **params)

    return build


def _fingerprint(sim, steps=4):
    """Copies of what `sim` shows: its index grids; the scenario that reset() draws from the
    constructor's seed, after `steps` steps; then both readouts of known counts (c(x, y) = 1 to 4
    particles in every cell, varied so that the smoothing shows which neighbours take part)."""
    shown = [sim.x.copy(), sim.y.copy()]
    sim.reset()
    for _ in range(steps):
        sim.step()
    for name in ("source_points", "wind_speed", "contamination_position", "density", "u", "v"):
        shown.append(getattr(sim, name).copy())
    rows, cols = sim.x.shape
    xs, ys = np.meshgrid(np.arange(cols), np.arange(rows), indexing="ij")
    counts = (1 + (3 * xs + 5 * ys) % 4).ravel()
    positions = np.repeat(np.stack([xs.ravel() + 0.5, ys.ravel() + 0.25]), counts, axis=1)
    sim.reset(_contamination_position=positions)
    shown += [sim.density.copy(), sim.get_normalized_density(False), sim.get_normalized_density(True)]
    return shown


def _assert_same(first, second):
    assert len(first) == len(second)
    for mine, theirs in zip(first, second):
        np.testing.assert_array_equal(mine, theirs, strict=True)


@pytest.fixture
def fingerprint():
    """`fingerprint(sim, steps=4) -> list of arrays`. Consumes the simulator's state (resets and steps it).
    Needs a visitable cell when `_number_of_sources` is positive."""
    return _fingerprint


@pytest.fixture
def assert_same():
    """`assert_same(a, b)`: two fingerprints are equal array by array (shape, dtype and bits)."""
    return _assert_same


@pytest.fixture(scope="module")
def dask_scheduler():
    """Address of a Dask cluster in this process: one worker with two threads."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(
        n_workers=1, threads_per_worker=2, processes=False, protocol="tcp", host="127.0.0.1", dashboard_address=":0"
    ) as cluster:
        yield cluster.scheduler_address
