"""The simulator's step against the NumPy model of the same drift (no cap), on
the native benchmark's standard scenario: 256 x 256 coastal map, 10^5
particles, wind and vortex currents. Both are timed in this run, from the same
start; the ratio is what a user gains over writing the model themselves."""

import math
import time

import numpy as np
from numpy_drift import NumpyDrift

import pelagrin

DT, KW, KC, GAMMA = 0.5, 0.05, 0.2, 0.3
WIND = (0.3, -0.2)


def coastal_map(size=256):
    """The native benchmark's map: a coast along the low-y edge and five islands."""
    grid = np.ones((size, size), dtype=np.int32)
    for x in range(size):
        coast = 20 + int(12.0 * math.sin(x / 17.0) + 6.0 * math.sin(x / 5.0))
        grid[x, :coast] = 0
    xs, ys = np.meshgrid(np.arange(size), np.arange(size), indexing="ij")
    for cx, cy, r in [(80, 120, 14), (170, 90, 10), (200, 200, 18), (60, 210, 8), (130, 180, 6)]:
        grid[(xs - cx) ** 2 + (ys - cy) ** 2 <= r * r] = 0
    return grid


def best_ns_per_particle_step(run, trials=3):
    best = math.inf
    for _ in range(trials):
        start = time.perf_counter()
        particle_steps = run()
        best = min(best, (time.perf_counter() - start) * 1e9 / particle_steps)
    return best


def main(particles=100_000, steps=40):
    grid = coastal_map()
    rng = np.random.default_rng(99)
    sea = np.argwhere(grid == 1)
    start = (sea[rng.integers(0, len(sea), particles)] + rng.random((particles, 2))).T.copy()

    def simulator():
        sim = pelagrin.pelagrin(grid, _dt=DT, _kw=KW, _kc=KC, _gamma=GAMMA, _flow=0.0, _number_of_sources=1,
                                _max_contamination_value=1000, _source_fuel=0, _random_seed=12345)
        sim.reset(12345, _wind_speed=list(WIND), _contamination_position=start)
        return sim

    currents = simulator()
    v, u = np.array(currents.v), np.array(currents.u)

    def steps_of(make, particles_of):
        """Runs `steps` steps of a fresh `make()`; returns the particle-steps."""

        def run():
            drift = make()
            total = 0
            for _ in range(steps):
                total += particles_of(drift)
                drift.step()
            run.left = particles_of(drift)
            return total

        return run

    run_simulator = steps_of(simulator, lambda sim: sim.contamination_position.shape[1])
    run_model = steps_of(
        lambda: NumpyDrift(grid, v, u, WIND, start, dt=DT, kw=KW, kc=KC, gamma=GAMMA),
        lambda model: model.positions.shape[1],
    )
    native = best_ns_per_particle_step(run_simulator)
    model = best_ns_per_particle_step(run_model)
    print(f"step against a NumPy model of the same drift (no cap), {particles} particles, {steps} steps")
    print(f"  pelagrin step()  {native:7.2f} ns per particle-step ({run_simulator.left} particles left)")
    print(f"  NumPy model      {model:7.2f} ns per particle-step ({run_model.left} particles left)")
    print(f"  ratio            {model / native:7.1f} x faster than the NumPy model")


if __name__ == "__main__":
    main()
