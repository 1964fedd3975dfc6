"""Old attribute views and threads, for a module built with a sanitizer.

Run by run.sh, which builds the sanitized module and loads the sanitizer
runtime into Python: under AddressSanitizer any read of released memory, under
ThreadSanitizer any unsynchronised access, ends the process with a report.
Two workloads:

1. Views of every attribute are taken before and after every change of the
   members' sizes (particles emitted and lost over many steps, resets with
   other particle counts, drawn winds, new current fields), and every view
   ever taken is read in full after each phase. Views of a simulator whose
   last name is gone are read too.
2. Several threads hammer one simulator (steps, resets, readouts, attribute
   reads and reads of the views), after which the per-cell counts must equal
   a recount of the particle positions.

Usage: views_and_threads.py BUILD_DIR, where BUILD_DIR holds the sanitized
module (the script checks that it is the one imported). Exits non-zero on any
failure.
"""

import gc
import os
import sys
import threading

import numpy as np

import pelagrin

# The helpers shared with the pytest suite.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python"))
from native_output import native_output_discarded

ATTRIBUTES = ("source_points", "contamination_position", "density", "x", "y", "u", "v", "wind_speed")


def check_sanitized_module(build_dir):
    loaded = os.path.realpath(os.path.dirname(pelagrin.__file__))
    assert loaded == os.path.realpath(build_dir), f"imported {pelagrin.__file__}, not the module of {build_dir}"


class Views:
    """Every view taken so far, read in full on demand."""

    def __init__(self):
        self.kept = []

    def take(self, sim):
        self.kept.extend(getattr(sim, name) for name in ATTRIBUTES)

    def read_all(self):
        for view in self.kept:
            np.sum(view)
            view.copy()


def recount(sim):
    """Particles per cell of `sim`'s map, from its positions; checks that they are all inside."""
    width, height = sim.density.shape
    cells = np.trunc(sim.contamination_position).astype(np.int64)
    inside = (cells[0] >= 0) & (cells[0] < width) & (cells[1] >= 0) & (cells[1] < height)
    assert inside.all(), "a particle is outside the map"
    counts = np.zeros((width, height), dtype=np.int32)
    np.add.at(counts, (cells[0], cells[1]), 1)
    return counts


def spread_particles(rng, count, width, height):
    return np.stack([rng.uniform(0.0, width - 0.01, count), rng.uniform(0.0, height - 0.01, count)])


def views_across_storage_changes():
    width, height = 60, 40
    rng = np.random.default_rng(3)
    sim = pelagrin.pelagrin(
        np.ones((width, height), dtype=np.int32), _dt=1.0, _kw=0.0, _kc=0.1, _gamma=0.3, _flow=20.0,
        _number_of_sources=4, _max_contamination_value=40, _source_fuel=100_000, _random_seed=7,
    )
    views = Views()
    readouts = []
    views.take(sim)  # before the first reset: the scenario members are still empty
    sim.reset(1)
    views.take(sim)
    views.read_all()

    # Emission grows the particle list well past its first storage.
    for _ in range(8):
        for _ in range(20):
            sim.step()
        views.take(sim)
        readouts.append(sim.get_normalized_density())
        views.read_all()
    assert sim.contamination_position.shape[1] > 5000, "the particle list did not grow"

    # Resets with other particle counts, drawn winds and new current fields.
    for count in (1, 20_000, 3, 0, 50_000, 7):
        given = spread_particles(rng, count, width, height) if count else np.zeros((2, 0))
        currents = {"_u": rng.normal(size=(height, width)), "_v": rng.normal(size=(height, width))} if count % 2 else {}
        sim.reset(-1, _contamination_position=given, **currents)
        views.take(sim)
        views.read_all()
        for _ in range(10):
            sim.step()
        views.take(sim)
        readouts.append(sim.get_normalized_density(False))
        views.read_all()
        np.testing.assert_array_equal(sim.density, recount(sim))

    # A strong current: the particles leave the map and the list shrinks.
    sim.reset(
        -1, _v=np.full((height, width), 30.0), _u=np.full((height, width), -20.0),
        _contamination_position=spread_particles(rng, 30_000, width, height),
    )
    views.take(sim)
    for _ in range(30):
        sim.step()
    assert sim.contamination_position.shape[1] < 30_000, "no particle left the map"
    views.take(sim)
    views.read_all()

    # Views outlive their simulator's last name, and then grow no more.
    orphan = pelagrin.pelagrin(np.ones((30, 20), dtype=np.int32), _dt=1.0, _flow=30.0, _random_seed=11)
    orphan.reset(2)
    orphan_views = Views()
    orphan_views.take(orphan)
    for _ in range(30):
        orphan.step()
    orphan_views.take(orphan)
    del orphan
    gc.collect()
    orphan_views.read_all()

    views.read_all()
    for levels in readouts:
        np.sum(levels)
    return len(views.kept) + len(orphan_views.kept)


def hammer_one_simulator(threads=6, calls=600):
    # Steps over thousands of particles, so that calls from different threads overlap often.
    width, height, cap = 80, 60, 50
    sim = pelagrin.pelagrin(
        np.ones((width, height), dtype=np.int32), _dt=1.0, _kw=0.1, _kc=0.2, _gamma=0.5, _flow=20.0,
        _number_of_sources=3, _max_contamination_value=cap, _source_fuel=10**6, _random_seed=5,
    )
    sim.reset(1)
    kept = Views()
    kept_lock = threading.Lock()
    errors = []

    def hammer(seed):
        rng = np.random.default_rng(seed)
        try:
            for call in range(calls):
                choice = rng.integers(12)
                if choice in (6, 7) and call >= calls // 3:
                    choice = 0  # no late resets: a reset recounts, which would hide a broken count
                if choice < 6:
                    sim.step()
                elif choice == 6:
                    count = rng.choice([1, 3_000, 20_000])
                    sim.reset(-1, _contamination_position=spread_particles(rng, count, width, height))
                elif choice == 7:
                    sim.reset()
                elif choice == 8:
                    assert sim.get_normalized_density(bool(rng.integers(2))).shape == (width, height)
                else:
                    # Views are read while other threads step and reset the simulator.
                    views = [getattr(sim, name) for name in ATTRIBUTES]
                    assert views[2].shape == (width, height) and views[1].shape[0] == 2
                    for view in views:
                        np.sum(view)
                    with kept_lock:
                        kept.kept.extend(views)
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    workers = [threading.Thread(target=hammer, args=(seed,)) for seed in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    if errors:
        raise errors[0]

    kept.read_all()
    np.testing.assert_array_equal(sim.density, recount(sim))
    np.testing.assert_array_equal(sim.get_normalized_density(False), recount(sim) / cap)
    return len(kept.kept)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    check_sanitized_module(sys.argv[1])
    print(f"module under test: {pelagrin.__file__}", flush=True)
    with native_output_discarded():
        read = views_across_storage_changes()
    print(f"views: {read} views read after storage changes", flush=True)
    with native_output_discarded():
        read = hammer_one_simulator()
    print(f"threads: counts consistent after the hammer; {read} views read", flush=True)


if __name__ == "__main__":
    main()
