"""One large spill's step on N threads against one.

10^7 particles on a 1024 x 1024 coastal map (a wavy coast, islands, the
other three edges open sea, so some particles leave every step), under a cap
that no cell reaches: every step's movement pass splits into N parts at once.
The same simulator is built with PELAGRIN_THREADS=N for each N and reset to
the same scenario; the simulators are stepped in turn, so that all meet the
machine's load alike, and their results must be the same bits.
Two particle orders: at random over the sea (each move's counts, currents and
cell values are scattered loads, as in a spill whose particles were emitted
over time), and sorted by cell (the loads walk memory in order).

    .venv/bin/python benchmarks/bench_step_threads.py [--particles P] [--steps S] [--threads 1,2,4,8]

Each figure is the median of S steps after a first one (the helper threads
start then), and the ratios are measured in this run. The machine's load is
printed beside them: other processes' threads take cores from the helpers.
"""

import argparse
import hashlib
import os
import statistics
import time

# NumPy's linear algebra library keeps a pool of threads per core that spin
# for a while after a call: they would take cores from the step's threads.
# Set before NumPy is imported; the step itself uses none of it.
for _variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS"):
    os.environ.setdefault(_variable, "1")

import numpy as np  # noqa: E402

import pelagrin  # noqa: E402

SIDE = 1024


def usable_cores():
    return len(os.sched_getaffinity(0))


def coastal_map(side):
    """Sea (1) with a wavy coast along the low-y edge and a few round islands (0)."""
    cells = np.ones((side, side), dtype=np.int32)
    x = np.arange(side)
    coast = (80 + 48 * np.sin(x / 68.0) + 24 * np.sin(x / 20.0)).astype(int)
    cells[np.arange(side)[None, :] < coast[:, None]] = 0
    gx, gy = np.meshgrid(np.arange(side), np.arange(side), indexing="ij")
    for cx, cy, r in ((320, 480, 56), (680, 360, 40), (800, 800, 72), (240, 840, 32), (520, 720, 24)):
        cells[(gx - cx) ** 2 + (gy - cy) ** 2 <= r * r] = 0
    return cells


def particles_on_sea(cells, count, ordered):
    rng = np.random.default_rng(99)
    sea = np.argwhere(cells == 1)
    chosen = rng.integers(0, len(sea), count)
    if ordered:
        chosen.sort()
    positions = sea[chosen].T.astype(np.float64)
    positions += rng.uniform(0.0, 1.0, positions.shape)
    return positions


def started(cells, positions, threads):
    os.environ["PELAGRIN_THREADS"] = str(threads)
    sim = pelagrin.pelagrin(cells, _dt=0.5, _kw=0.05, _kc=0.2, _gamma=0.3, _flow=0.0,
                            _max_contamination_value=2**31 - 1, _source_fuel=0, _random_seed=12345)
    sim.reset(7, _wind_speed=[0.3, -0.2], _contamination_position=positions)
    sim.step()  # the helper threads start
    return sim


def timed(sims, steps):
    """Median seconds a step of each simulator, stepped in turn so that all meet the same load."""
    seconds = [[] for _ in sims]
    for _ in range(steps):
        for sim, taken in zip(sims, seconds):
            began = time.perf_counter()
            sim.step()
            taken.append(time.perf_counter() - began)
    return [statistics.median(taken) for taken in seconds]


def digest(sim):
    hashed = hashlib.sha256(np.ascontiguousarray(sim.contamination_position).tobytes())
    hashed.update(np.ascontiguousarray(sim.density).tobytes())
    return hashed.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--particles", type=int, default=10_000_000)
    parser.add_argument("--steps", type=int, default=5)
    parser.add_argument("--threads", default="1,2,4,8", help="thread counts, comma-separated; 1 is the yardstick")
    options = parser.parse_args()
    counts = sorted({1, *(int(n) for n in options.threads.split(","))})
    cells = coastal_map(SIDE)
    cores = usable_cores()
    print(f"step on N threads, {options.particles} particles on {SIDE} x {SIDE} cells "
          f"({int(cells.sum())} sea), median of {options.steps} steps")
    print(f"cores this process may use: {cores}; load average before: "
          + ", ".join(f"{value:.2f}" for value in os.getloadavg()))
    for ordered in (False, True):
        positions = particles_on_sea(cells, options.particles, ordered)
        print("particles sorted by cell" if ordered else "particles in random order over the sea")
        usable = [threads for threads in counts if threads <= cores]
        for threads in sorted(set(counts) - set(usable)):
            print(f"  {threads:2d} threads: skipped, the process may use {cores} cores")
        sims = [started(cells, positions, threads) for threads in usable]
        medians = timed(sims, options.steps)
        for threads, sim, seconds in zip(usable, sims, medians):
            same = "same bits" if digest(sim) == digest(sims[0]) else "RESULTS DIFFER"
            target = " (target: at least 5 x)" if threads == 8 else ""
            afloat = sim.contamination_position.shape[1]
            print(f"  {threads:2d} threads: {seconds * 1e3:8.2f} ms a step, {seconds * 1e9 / afloat:6.2f} ns a "
                  f"particle, {medians[0] / seconds:5.2f} x one thread{target}, {same}")
        del sims
        del positions
    print("load average after: " + ", ".join(f"{value:.2f}" for value in os.getloadavg()))


if __name__ == "__main__":
    main()
