"""What a snapshot of SpillResponse costs against a step: the price of a look-ahead planner's rollouts.

A look-ahead planner copies the environment (``copy.deepcopy``) once for
every code it tries. The snapshot shares what is read-only once an episode
runs (the scenario set, the map, the forcing read from its files) and copies
the rest: the simulator with its particles and generator, the sensing record,
the agents. Printed: a step's time, a snapshot's time, and their ratio,
measured in the same run as the best of several trials.

    .venv/bin/python benchmarks/bench_response_snapshots.py [--repeats 200] [--trials 5]
"""

from __future__ import annotations

import argparse
import copy
import time

import numpy as np

from pelagrin_gym.response_env import SpillResponse


def best_of(trials: int, repeats: int, work) -> float:
    """Seconds per call of ``work``, the best of ``trials`` runs of ``repeats`` calls."""
    best = float("inf")
    for _ in range(trials):
        started = time.perf_counter()
        for _ in range(repeats):
            work()
        best = min(best, (time.perf_counter() - started) / repeats)
    return best


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=200)
    parser.add_argument("--trials", type=int, default=5)
    args = parser.parse_args()
    env = SpillResponse(drones=2, boats=2, task="recover")
    env.reset(seed=0)
    for _ in range(10):  # an episode under way
        env.step(np.array([1, 3, 0, 9]))
    snapshot = copy.deepcopy(env)
    codes = np.array([0, 0, 9, 9])

    def step() -> None:
        if snapshot._step >= snapshot.episode_steps:
            snapshot.reset(seed=0)
        snapshot.step(codes)

    step_s = best_of(args.trials, args.repeats, step)
    snap_s = best_of(args.trials, args.repeats, lambda: copy.deepcopy(env))
    print(f"SpillResponse, 2 drones and 2 boats on the default map, best of {args.trials} trials")
    print(f"  step:     {step_s * 1e3:8.3f} ms")
    print(f"  snapshot: {snap_s * 1e3:8.3f} ms  = {snap_s / step_s:5.2f} steps")


if __name__ == "__main__":
    main()
