"""Cost of putting particles into a run and taking them out, against the spill's size.

Adding K particles, and removing K by id, should cost what K particles cost,
whatever the number already afloat; a reset that places everything again
(reset_with_ids, the way to do either before) costs what all of them cost.
Removal also compacts the particles behind the first one removed, so taking
out the newest is cheap and taking out the oldest is one pass over all.
Each figure is the best of several rounds, in the thread's CPU time (the
machine is shared); the ratios compare a spill of 10^6 particles with one
of 10^4 in the same run.
"""

import time

import numpy as np

import pelagrin

K = 1000
ROUNDS = 7


def spill(count):
    grid = np.ones((512, 512), dtype=np.int32)
    sim = pelagrin.pelagrin(grid, _dt=1.0, _gamma=0.0, _number_of_sources=1, _max_contamination_value=2**31 - 1,
                            _source_fuel=0, _random_seed=1)
    rng = np.random.default_rng(2)
    positions = rng.uniform(0.0, 512.0, (2, count))
    sim.reset(3, _source_points_pos=np.array([[1], [1]], dtype=np.int32), _v=np.zeros((512, 512)),
              _u=np.zeros((512, 512)), _wind_speed=np.zeros(2), _contamination_position=positions)
    return sim


def best(work, sim, before=None):
    """The least CPU time of `work(sim)` over the rounds; each round undoes nothing, so it works on a copy,
    to which `before` is done first, untimed."""
    times = []
    for _ in range(ROUNDS):
        copy = pelagrin.pelagrin.__new__(pelagrin.pelagrin)
        copy.__setstate__(sim.__getstate__())
        if before is not None:
            before(copy)
        begun = time.thread_time()
        work(copy)
        times.append(time.thread_time() - begun)
    return min(times)


def add(sim):
    sim.add_particles(np.full((2, K), 100.5))


def remove_newest(sim):
    sim.remove_particles(sim.particle_ids[-K:])


def remove_oldest(sim):
    sim.remove_particles(sim.particle_ids[:K])


def place_again(sim):
    kept = np.array(sim.contamination_position)[:, K:]
    sim.reset_with_ids(np.array(sim.particle_ids)[K:], np.array(sim.entry_steps)[K:], -1,
                       np.array(sim.source_points), np.array(sim.v), np.array(sim.u), np.array(sim.wind_speed),
                       kept, 0, False)


def main():
    small, large = spill(10_000), spill(1_000_000)
    # A copy's storage holds just its particles, so the first addition grows it, copying them all once (a
    # doubling: appends cost amortised constant time); the second is what additions cost in a run.
    for name, work, before in [("add 1000, storage grown", add, add), ("add 1000 to a copy", add, None),
                               ("remove the newest 1000", remove_newest, None),
                               ("remove the oldest 1000", remove_oldest, None),
                               ("reset_with_ids without 1000", place_again, None)]:
        at_small, at_large = best(work, small, before), best(work, large, before)
        print(f"{name:>28}: {1e6 * at_small:9.0f} us at 10^4 particles, {1e6 * at_large:9.0f} us at 10^6 "
              f"({at_large / at_small:6.1f} x)")


if __name__ == "__main__":
    main()
