"""Thread scaling of `step`.

K simulators are stepped one after another in one thread, then the same K
simulators, reset to the same scenarios, each in a thread of its own. The
step runs without the interpreter lock, and each simulator has a lock of its
own, so on K free cores the ratio of the two times approaches K.

    .venv/bin/python benchmarks/bench_threads.py [--threads K] [--steps N] [--particles P]

K defaults to the number of cores this process may run on.
"""

import argparse
import os
import threading
import time

import numpy as np

import pelagrin

SIDE = 200  # open sea of SIDE x SIDE cells: counts and currents stay in cache


def usable_cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def scenario(seed, particles):
    """Particle positions for one simulator, ordered by cell so that a step walks memory in order."""
    rng = np.random.default_rng(seed)
    positions = rng.uniform(10.0, SIDE - 10.0, size=(2, particles))
    return positions[:, np.lexsort((positions[0], np.trunc(positions[1])))]


def simulators(count, particles):
    """`count` simulators whose particles only diffuse: no drift, no emission, no cap, so
    each step does the same work on every particle and almost none leaves the map.

    Each steps on one thread (by default a large step uses a thread per core): this
    measures simulators side by side, not one simulator's threads."""
    os.environ["PELAGRIN_THREADS"] = "1"
    built = []
    for seed in range(1, count + 1):
        sim = pelagrin.pelagrin(
            np.ones((SIDE, SIDE), dtype=np.int32), _dt=1.0, _kw=0.0, _kc=0.0, _gamma=0.25, _flow=0.0,
            _max_contamination_value=2**31 - 1, _source_fuel=0, _random_seed=seed,
        )
        built.append((sim, seed, scenario(seed, particles)))
    return built


def start(built):
    for sim, seed, positions in built:
        sim.reset(seed, _wind_speed=[0.0, 0.0], _contamination_position=positions)


def run(sim, steps):
    for _ in range(steps):
        sim.step()


def one_thread(built, steps):
    start(built)
    began = time.perf_counter()
    for sim, _, _ in built:
        run(sim, steps)
    return time.perf_counter() - began


def thread_each(built, steps):
    start(built)
    ready = threading.Barrier(len(built) + 1)

    def work(sim):
        ready.wait()
        run(sim, steps)

    threads = [threading.Thread(target=work, args=(sim,)) for sim, _, _ in built]
    for thread in threads:
        thread.start()
    ready.wait()
    began = time.perf_counter()
    for thread in threads:
        thread.join()
    return time.perf_counter() - began


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, default=usable_cores(), help="simulators and threads (K)")
    parser.add_argument("--steps", type=int, default=None, help="steps of each simulator")
    parser.add_argument("--particles", type=int, default=400_000, help="particles of each simulator")
    options = parser.parse_args()
    count = options.threads
    steps = options.steps or max(10, 160 // count)

    built = simulators(count, options.particles)
    sequential = one_thread(built, steps)
    after_sequential = [sim.contamination_position.copy() for sim, _, _ in built]
    parallel = thread_each(built, steps)
    for (sim, _, _), expected in zip(built, after_sequential):
        if not np.array_equal(sim.contamination_position, expected):
            raise SystemExit("the threaded run did not repeat the sequential one")

    print(f"K (simulators, threads): {count}")
    print(f"work: {count} x {steps} steps of {options.particles} particles")
    print(f"one thread: {sequential:.3f} s")
    print(f"{count} threads: {parallel:.3f} s")
    print(f"ratio: {sequential / parallel:.2f}")


if __name__ == "__main__":
    main()
