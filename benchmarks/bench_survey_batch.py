"""Environment steps per second of the native batch (what make_vec returns) against SyncVectorEnv and the threads.

Each figure is printed beside its target, with the ratio measured in the same
run; every rate is the best of several short trials taken in turn, so a burst
of load elsewhere on the machine hits every contender alike. Cores are chosen
with the process's affinity (as taskset does), from the cores it may use.

1. SpillSurvey-Small-v0, 32 environments on 2 cores: at least 100,000 env steps/s.
2. Scaling of the batch up to 8 cores: at least 0.8 x N times its rate on one core (both maps).
3. SpillSurvey-v0 (the default map), 32 environments on 2 cores: at least 3 x SyncVectorEnv.
4. Never slower than SyncVectorEnv: 1, 8 and 32 environments of each map on 2 cores.

Episodes end and reset during the timed steps (the registered lengths), as in training.

    .venv/bin/python benchmarks/bench_survey_batch.py [--steps 200] [--trials 5] [--cores 1 2 4 8]
"""

from __future__ import annotations

import argparse
import os
import time

import gymnasium as gym

import pelagrin_gym  # noqa: F401 - registers the environments
from pelagrin_gym.thread_vector import make_thread_vector_env

SMALL = "pelagrin/SpillSurvey-Small-v0"
DEFAULT = "pelagrin/SpillSurvey-v0"
ALL_CORES = sorted(os.sched_getaffinity(0))


def on_cores(count: int) -> None:
    os.sched_setaffinity(0, ALL_CORES[:count])


def rate(envs, steps: int, seed: int = 1) -> float:
    envs.reset(seed=seed)
    envs.action_space.seed(seed)
    actions = [envs.action_space.sample() for _ in range(steps + 5)]
    for action in actions[:5]:
        envs.step(action)
    started = time.perf_counter()
    for action in actions[5:]:
        envs.step(action)
    return envs.num_envs * steps / (time.perf_counter() - started)


def best_rates(makers: dict, steps: int, trials: int) -> dict[str, float]:
    envs = {name: make() for name, make in makers.items()}
    best = dict.fromkeys(envs, 0.0)
    for _ in range(trials):
        for name, vector in envs.items():
            best[name] = max(best[name], rate(vector, steps))
    for vector in envs.values():
        vector.close()
    return best


def makers(env_id: str, n: int, threads: int) -> dict:
    spec = gym.spec(env_id)
    return {
        "sync": lambda: gym.make_vec(env_id, n, vectorization_mode="sync"),
        "threads": lambda: make_thread_vector_env(n, spec.max_episode_steps, num_threads=threads, **spec.kwargs),
        "batch": lambda: gym.make_vec(env_id, n, num_threads=threads),
    }


def verdict(ok: bool) -> str:
    return "met" if ok else "NOT met"


def load() -> str:
    one, five, _ = os.getloadavg()
    return f"load average {one:.1f} (1 min), {five:.1f} (5 min) on {os.cpu_count()} cores"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--steps", type=int, default=200, help="timed vector steps per trial")
    parser.add_argument("--trials", type=int, default=5)
    parser.add_argument("--cores", type=int, nargs="+", default=[1, 2, 4, 8])
    args = parser.parse_args()
    print(f"{load()}; this process may use {len(ALL_CORES)} cores")

    on_cores(2)
    small = best_rates(makers(SMALL, 32, 2), args.steps, args.trials)
    print(
        f"1. Small, 32 envs, 2 cores: batch {small['batch']:,.0f} env steps/s (target >= 100,000: "
        f"{verdict(small['batch'] >= 1e5)}); sync {small['sync']:,.0f}, threads {small['threads']:,.0f}; "
        f"batch/sync {small['batch'] / small['sync']:.1f}x, batch/threads {small['batch'] / small['threads']:.1f}x"
    )

    for env_id, steps in ((SMALL, args.steps), (DEFAULT, max(args.steps // 4, 20))):
        one_core = None
        for cores in [c for c in args.cores if c <= len(ALL_CORES)]:
            on_cores(cores)
            got = best_rates({"batch": makers(env_id, 32, cores)["batch"]}, steps, args.trials)["batch"]
            one_core = got if one_core is None else one_core
            scaling = got / (cores * one_core)
            print(
                f"2. {env_id}, 32 envs, {cores} core(s): batch {got:,.0f} env steps/s, {scaling:.2f} x {cores} x one"
                f" core (target >= 0.8: {verdict(scaling >= 0.8)})",
                flush=True,
            )

    on_cores(2)
    default = best_rates(makers(DEFAULT, 32, 2), max(args.steps // 4, 20), args.trials)
    ratio = default["batch"] / default["sync"]
    print(
        f"3. default map, 32 envs, 2 cores: batch {default['batch']:,.0f}, sync {default['sync']:,.0f}, threads "
        f"{default['threads']:,.0f} env steps/s; batch/sync {ratio:.1f}x (target >= 3: {verdict(ratio >= 3)})"
    )

    for env_id, steps in ((SMALL, args.steps), (DEFAULT, max(args.steps // 4, 20))):
        for n in (1, 8, 32):
            if n == 32:
                rates = small if env_id == SMALL else default
            else:
                rates = best_rates(makers(env_id, n, 2), steps, args.trials)
            ratio = rates["batch"] / rates["sync"]
            print(
                f"4. {env_id}, {n} envs, 2 cores: batch/sync {ratio:.2f}x (target >= 1: {verdict(ratio >= 1)});"
                f" batch {rates['batch']:,.0f}, sync {rates['sync']:,.0f}, threads {rates['threads']:,.0f} env steps/s",
                flush=True,
            )
    print(load())


if __name__ == "__main__":
    main()
