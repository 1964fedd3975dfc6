"""The planners of ``response_baselines`` on the same seeds of an environment: returns, paired differences, metrics.

    python -m pelagrin_gym.evaluate_response [--env pelagrin/SpillResponse-Survey-HeldOut-v0]
        [--episodes 20] [--seed 1000] [--policies random,lawnmower,greedy,lookahead,oracle]

Every policy plays the episodes of seeds S, S+1, ...; since a seed fixes the
scenario, the policies face the same spills, and the differences between
them are paired: each row gives its mean return with its standard error,
then its mean difference from the best of the fair baselines (those that
see only what the agents sense) with the standard error of that paired
difference, then the episode-end means of the metrics in ``info``.
"""

from __future__ import annotations

import argparse
import math
import statistics
import sys
import time

import gymnasium as gym
import numpy as np

from pelagrin_gym.baselines import play

METRICS = ("share_detected", "first_detection_h", "coverage", "repeated_coverage", "recovered_t", "protected_stranded_t")


def standard_error(values: list[float]) -> float:
    return statistics.stdev(values) / math.sqrt(len(values)) if len(values) > 1 else math.nan


def evaluate(env_id: str, seeds: range, names: list[str]) -> dict[str, tuple[list[float], list[dict]]]:
    from pelagrin_gym.response_baselines import POLICIES

    results = {}
    for name in names:
        env = gym.make(env_id)
        policy = POLICIES[name](env, seed=seeds.start)
        episodes = [play(env, policy, seed) for seed in seeds]
        results[name] = ([r for r, _ in episodes], [i for _, i in episodes])
        env.close()
    return results


def table(results: dict[str, tuple[list[float], list[dict]]]) -> list[str]:
    from pelagrin_gym.response_baselines import FAIR

    fair = [name for name in results if name in FAIR]
    best = max(fair, key=lambda name: statistics.fmean(results[name][0])) if fair else None
    header = f"{'policy':>10} {'return':>9} {'se':>7} {'vs ' + str(best):>14} {'se':>7}  " + " ".join(
        f"{m:>20}" for m in METRICS
    )
    lines = [header]
    for name, (returns, infos) in results.items():
        if best is None or name == best:
            paired = ("", "")
        else:
            diff = [a - b for a, b in zip(returns, results[best][0], strict=True)]
            paired = (f"{statistics.fmean(diff):+.4f}", f"{standard_error(diff):.4f}")
        # The time to first detection only over the episodes with one (the others never detected oil).
        means = []
        for metric in METRICS:
            values = [float(info[metric]) for info in infos if np.isfinite(info[metric])]
            means.append(f"{statistics.fmean(values):20.3f}" if values else f"{'never':>20}")
        lines.append(
            f"{name:>10} {statistics.fmean(returns):9.4f} {standard_error(returns):7.4f} {paired[0]:>14} {paired[1]:>7}  "
            + " ".join(means)
        )
    return lines


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m pelagrin_gym.evaluate_response", description=__doc__.split("\n\n")[0])
    parser.add_argument("--env", default="pelagrin/SpillResponse-Survey-HeldOut-v0")
    parser.add_argument("--episodes", type=int, default=20)
    parser.add_argument("--seed", type=int, default=1000, help="seed of the first episode")
    parser.add_argument("--policies", default="random,lawnmower,greedy,lookahead,oracle")
    args = parser.parse_args(argv)
    if args.episodes < 1:
        parser.error("--episodes must be at least 1")
    import pelagrin_gym  # noqa: F401 - registers the environments
    from pelagrin_gym.response_baselines import POLICIES

    names = args.policies.split(",")
    unknown = [name for name in names if name not in POLICIES]
    if unknown:
        parser.error(f"unknown policies {', '.join(unknown)}; known: {', '.join(POLICIES)}")
    seeds = range(args.seed, args.seed + args.episodes)
    started = time.perf_counter()
    results = evaluate(args.env, seeds, names)
    print(f"{args.env}, episodes with seeds {seeds.start}..{seeds.stop - 1} ({time.perf_counter() - started:.0f} s)")
    print("\n".join(table(results)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
