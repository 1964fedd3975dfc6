"""Environment steps per second of SpillSurvey under three vector environments.

The same N environments (same map, same seeds, same actions) are stepped by
Gymnasium's SyncVectorEnv (one after another), AsyncVectorEnv (one process
each, observations through shared memory) and pelagrin_gym's ThreadVectorEnv
(a pool of threads; the simulator steps without the interpreter lock). The
figure is environment steps per second (N times vector steps per second), and
the ratio threaded / sync is measured in the same run.

The scenario is a spill in progress on a coastal map: two sources with
plenty of fuel, so about five thousand particles drift while the drones fly
(the simulator's step and readout are most of an environment step). Every
trial resets with the same seeds and steps past the first emissions before
the clock starts; no episode ends during the timed steps.

    .venv/bin/python benchmarks/bench_gym_vector.py [--sizes 128 256] [--envs 1 2 8 32] [--steps 10] [--trials 7] [--gaussian]

Needs the extra: pip install '.[gym]'. The machine's load average is printed
before and after: on a shared machine the ratios move with it, which is why
every figure is the best of several short trials taken in turn.

The first line per map is a bound that does not depend on the load: the share
of one environment's step spent in the simulator's step and readout, which run
without the interpreter lock, and the speed-up on two free cores that this
share allows if the rest were all serial (Amdahl). It is a lower bound of the
possible: NumPy's whole-map copies in the rest also run without the lock.
"""

from __future__ import annotations

import argparse
import os
import statistics
import time
from functools import partial

import gymnasium as gym
import numpy as np

from pelagrin_gym import SpillSurvey, ThreadVectorEnv

WARMUP_STEPS = 15


def coastal_map(side: int) -> np.ndarray:
    """Sea with a coast along the north and two islands; sea reaches the other edges."""
    grid = np.ones((side, side), dtype=np.int32)
    x, y = np.meshgrid(np.arange(side), np.arange(side), indexing="ij")
    coast = side * (0.8 + 0.08 * np.sin(x / side * 6.0))
    grid[y > coast] = 0
    for cx, cy, r in ((0.3, 0.45, 0.07), (0.7, 0.3, 0.05)):
        grid[(x - cx * side) ** 2 + (y - cy * side) ** 2 < (r * side) ** 2] = 0
    return grid


def factory(side: int, gaussian: bool = False):
    return partial(
        SpillSurvey,
        coastal_map(side),
        gaussian=gaussian,
        number_of_sources=2,
        source_fuel=2**30,
        flow=60.0,
        max_episode_steps=10**6,
    )


def environment_steps_per_second(envs, steps: int, seed: int = 1) -> float:
    """One trial: reset, step past the first emissions, then time ``steps`` vector steps."""
    envs.reset(seed=seed)
    envs.action_space.seed(seed)
    actions = [envs.action_space.sample() for _ in range(WARMUP_STEPS + steps)]
    for action in actions[:WARMUP_STEPS]:
        envs.step(action)
    started = time.perf_counter()
    for action in actions[WARMUP_STEPS:]:
        envs.step(action)
    return envs.num_envs * steps / (time.perf_counter() - started)


def best_rates(vector_envs: dict, steps: int, trials: int) -> dict[str, float]:
    """Best of ``trials`` for each vector environment, trials taken in turn so that
    a burst of load elsewhere on the machine hits all of them alike."""
    best = dict.fromkeys(vector_envs, 0.0)
    for _ in range(trials):
        for name, envs in vector_envs.items():
            best[name] = max(best[name], environment_steps_per_second(envs, steps))
    for envs in vector_envs.values():
        envs.close()
    return best


class TimedSimulator:
    """Stands in for an environment's simulator and adds up the time of its native calls."""

    def __init__(self, simulator) -> None:
        self._simulator = simulator
        self.seconds = 0.0

    def _timed(self, call, *args):
        started = time.perf_counter()
        result = call(*args)
        self.seconds += time.perf_counter() - started
        return result

    def step(self):
        return self._timed(self._simulator.step)

    def get_normalized_density(self, gaussian=True):
        return self._timed(self._simulator.get_normalized_density, gaussian)

    def __getattr__(self, name):
        return getattr(self._simulator, name)


def native_share(make, steps: int) -> float:
    """Share of one environment's step spent in the simulator's step and readout, which
    run without the interpreter lock: the median over ``steps`` steps, each timed on
    its own, so that the steps another process interrupted do not sway it. On c free
    cores, threads can at best speed the steps up 1 / ((1 - share) + share / c) times
    (Amdahl)."""
    env = make()
    env.reset(seed=1)
    env.action_space.seed(1)
    for _ in range(WARMUP_STEPS):
        env.step(env.action_space.sample())
    actions = [env.action_space.sample() for _ in range(steps)]
    timed = env.simulator = TimedSimulator(env.simulator)
    shares = []
    for action in actions:
        native_before = timed.seconds
        started = time.perf_counter()
        env.step(action)
        shares.append((timed.seconds - native_before) / (time.perf_counter() - started))
    return statistics.median(shares)


def load() -> str:
    one, five, _ = os.getloadavg()
    return f"load average {one:.1f} (1 min), {five:.1f} (5 min) on {os.cpu_count()} cores"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[128, 256])
    parser.add_argument("--envs", type=int, nargs="+", default=[1, 2, 8, 32])
    parser.add_argument("--steps", type=int, default=10, help="timed vector steps per trial")
    parser.add_argument("--trials", type=int, default=7)
    parser.add_argument("--gaussian", action="store_true", help="environments observe the smoothed readout")
    args = parser.parse_args()

    readout = "smoothed" if args.gaussian else "plain"
    print(f"SpillSurvey vector environments ({readout} readout), best of {args.trials} trials; {load()}")
    print(f"{'map':>9} {'N':>3} {'sync':>9} {'async':>9} {'threads':>9}  threads/sync  threads/async  (env steps/s)")
    for side in args.sizes:
        make = factory(side, args.gaussian)
        share = native_share(make, 10 * args.steps)
        bound = 1 / ((1 - share) + share / 2)
        print(
            f"{side:>4}x{side:<4}     {100 * share:.0f}% of an environment step is the simulator's step and readout,"
            f" run without the interpreter lock: threads can give at most {bound:.2f}x on 2 free cores"
        )
        for n in args.envs:
            rates = best_rates(
                {
                    "sync": gym.vector.SyncVectorEnv([make] * n),
                    "async": gym.vector.AsyncVectorEnv([make] * n),
                    "threads": ThreadVectorEnv([make] * n),
                },
                args.steps,
                args.trials,
            )
            sync, asynchronous, threads = rates["sync"], rates["async"], rates["threads"]
            print(
                f"{side:>4}x{side:<4} {n:>3} {sync:>9.0f} {asynchronous:>9.0f} {threads:>9.0f}"
                f"  {threads / sync:>11.2f}x  {threads / asynchronous:>12.2f}x",
                flush=True,
            )
    print(load())


if __name__ == "__main__":
    main()
