"""PELAGRIN_THREADS=2 moves a large spill on two threads, to the bits of one.

The core's tests compare the two passes case by case (searches early, late,
everywhere; room everywhere, so that both threads move particles at once);
this one shows the variable reaches a simulator built from Python, through
both passes.
"""

import numpy as np
import pytest

import pelagrin


def run(monkeypatch, threads, cols, cap, crowd, steps=3):
    monkeypatch.setenv("PELAGRIN_THREADS", threads)
    grid = np.ones((cols, 200), dtype=np.int32)
    grid[:, :15] = 0
    rng = np.random.default_rng(4)
    particles = np.vstack([rng.uniform(0, cols, 120_000), rng.uniform(15, 200, 120_000)])
    if crowd:
        # The last tenth crowd four cells under the cap, so searches for room
        # come late in each pass.
        particles[:, -12_000:] = [[cols / 2], [100.0]] + rng.uniform(0, 2, (2, 12_000))
    sim = pelagrin.pelagrin(grid, _gamma=0.8, _max_contamination_value=cap, _number_of_sources=1, _random_seed=5)
    sim.reset(6, _wind_speed=[0.5, 0.2], _contamination_position=particles)
    for _ in range(steps):
        sim.step()
    return np.array(sim.contamination_position), np.array(sim.density)


@pytest.mark.parametrize(
    ("cols", "cap", "crowd"),
    [(300, 30, True), (100, 1_000_000, False)],
    ids=["full cells late in the pass", "room everywhere, six particles a cell"],
)
def test_two_threads_give_the_bits_of_one(monkeypatch, cols, cap, crowd):
    one_positions, one_counts = run(monkeypatch, "1", cols, cap, crowd)
    two_positions, two_counts = run(monkeypatch, "2", cols, cap, crowd)
    assert one_positions.shape[1] < 120_000  # particles left the map
    assert np.array_equal(one_positions.view(np.uint64), two_positions.view(np.uint64))
    assert np.array_equal(one_counts, two_counts)
