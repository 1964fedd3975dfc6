"""A long seeded run pinned by a hash, so that any change to the results of the
simulation (order of draws, of floating-point operations, of particles) shows.

The currents are given and built from plain arithmetic, so the run uses no
transcendental function of the platform's math library: the pinned bits do not
depend on which libm variant the machine picks.
"""

import hashlib

import numpy as np

import pelagrin

PINNED = "15186572c268ee3c48dbbf69321c5b954ffd068970a7407c7599a63ea60b5437"


def seeded_run():
    cells = np.ones((48, 36), dtype=np.int32)
    cells[:, :4] = 0  # a straight coast
    cells[20:26, 12:18] = 2  # an island of another land value
    cells[30:33, 25:27] = 0
    sim = pelagrin.pelagrin(cells, _dt=0.5, _kw=0.3, _kc=0.8, _gamma=0.6, _flow=1.7,
                            _number_of_sources=3, _max_contamination_value=3, _source_fuel=900,
                            _random_seed=20261215)
    rows, cols = sim.x.shape
    ys, xs = np.mgrid[0:rows, 0:cols].astype(np.float64)
    v = (xs - cols / 2) / cols - (ys - rows / 2) / (2 * rows)
    u = (ys - rows / 2) / rows * 0.5 + 0.125
    digest = hashlib.sha256()
    sim.reset(_v=v, _u=u)
    for _ in range(300):
        sim.step()
        digest.update(sim.contamination_position.tobytes(order="F"))
        digest.update(sim.density.tobytes(order="F"))
    digest.update(sim.get_normalized_density(False).tobytes(order="F"))
    return digest.hexdigest(), sim.contamination_position.shape[1]


def test_a_long_seeded_run_reproduces_its_pinned_hash(capfd):
    digest, afloat = seeded_run()
    capfd.readouterr()
    assert afloat > 50  # the run keeps a real spill afloat, not an empty map
    assert digest == PINNED
