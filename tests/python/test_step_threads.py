"""PELAGRIN_THREADS=N moves a spill on N threads, to the bits of one, for every N.

The variable is read when a simulator is built and bounded by the cores the
process may use, so on a machine of fewer cores the larger N run on as many
threads as there are cores (and still must give the same bits). The core's
tests set the thread count directly and cover every N on any machine; these
runs show that the variable reaches simulators built from Python, through
both ways of sharing a pass: in parts at once where no count can reach the
cap, in order where the map is crowded.
"""

import numpy as np
import pytest

import pelagrin

PARTICLES = 420_000  # a step of this many splits into eight parts
SIDE = 300


def run(monkeypatch, threads, cap, crowd, steps=3):
    monkeypatch.setenv("PELAGRIN_THREADS", str(threads))
    grid = np.ones((SIDE, SIDE), dtype=np.int32)
    grid[:, :10] = 0  # a coast along one side
    grid[140:160, 100:200] = 0  # an island
    rng = np.random.default_rng(8)
    # Some particles start near the open edges, so they leave the map from
    # the first and the last parts of the pass.
    particles = np.vstack([rng.uniform(0, SIDE, PARTICLES), rng.uniform(10, SIDE, PARTICLES)])
    if crowd:
        # A crowd of four cells over the cap, in the middle of the pass.
        particles[:, 200_000:210_000] = [[50.0], [50.0]] + rng.uniform(0, 2, (2, 10_000))
    sim = pelagrin.pelagrin(grid, _dt=1.0, _kw=0.5, _kc=0.8, _gamma=0.8, _flow=40.0, _number_of_sources=2,
                            _max_contamination_value=cap, _source_fuel=10_000, _random_seed=5)
    sim.reset(6, _wind_speed=[0.5, 0.2], _contamination_position=particles)
    for _ in range(steps):
        sim.step()
    return (np.array(sim.contamination_position), np.array(sim.density), np.array(sim.particle_ids),
            sim.__getstate__())


@pytest.mark.parametrize(("cap", "crowd"), [(1_000_000, False), (300, True)],
                         ids=["room everywhere, in parts", "crowded cells, in order"])
def test_every_thread_count_gives_the_bits_of_one(monkeypatch, cap, crowd):
    one = run(monkeypatch, 1, cap, crowd)
    assert one[0].shape[1] < PARTICLES + 3 * 80  # particles left the map
    for threads in (2, 3, 4, 8):
        positions, counts, ids, state = run(monkeypatch, threads, cap, crowd)
        assert np.array_equal(positions.view(np.uint64), one[0].view(np.uint64)), threads
        assert np.array_equal(counts, one[1]), threads
        assert np.array_equal(ids, one[2]), threads
        # The whole state, the generator's position included.
        assert state == one[3], threads
