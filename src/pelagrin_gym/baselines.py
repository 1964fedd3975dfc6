"""Two policies to beat, and a script that prints their mean returns.

``RandomPolicy`` samples the action space. ``GreedyPolicy`` sends every drone
one cell towards its nearest target: a cell where oil was sensed but that
nobody has looked at within the revisit window (the oil has drifted since,
most likely to nearby cells), or else, with no such cell, the nearest of the
sea cells unseen for longest (never seen, early on), so the drones sweep. Drones claim targets in order and skip
cells within a footprint of an earlier drone's target, so they spread out.
With ``observe="full"`` the targets are the oiled cells outside the drone's
own footprint.

    python -m pelagrin_gym.baselines [--episodes 10] [--seed 0] [--map FILE] [--steps 200]
"""

from __future__ import annotations

import argparse
import statistics
import sys
import time

import gymnasium as gym
import numpy as np

from pelagrin_gym.drones import MOVES


class RandomPolicy:
    def __init__(self, env: gym.Env, seed: int | None = None) -> None:
        self.action_space = env.action_space
        self.action_space.seed(seed)

    def __call__(self, observation) -> np.ndarray:
        return self.action_space.sample()


class GreedyPolicy:
    def __init__(self, env: gym.Env, seed: int | None = None) -> None:
        survey = env.unwrapped
        self.window = survey.revisit_window
        self.radius = survey.footprint_radius
        self.moves = MOVES[: int(survey.action_space.nvec[0])]

    def __call__(self, observation) -> np.ndarray:
        drones = observation["drones"].astype(np.int64)
        sea = observation["sea"].astype(bool)
        if "steps_since_sensed" in observation:
            stale = observation["steps_since_sensed"] > self.window
            oil = observation["sensed_density"] > 0
            # With no stale oil in sight, sweep: the sea cells unseen for longest.
            staleness = np.where(sea, observation["steps_since_sensed"], -1)
            preferred, fallback = np.argwhere(oil & stale), np.argwhere(staleness == staleness.max())
        else:
            preferred, fallback = np.argwhere(observation["density"] > 0), np.argwhere(sea)
        claimed: list[np.ndarray] = []
        action = np.zeros(len(drones), dtype=np.int64)
        for k, drone in enumerate(drones):
            target = self._nearest(drone, preferred, claimed)
            if target is None:
                target = self._nearest(drone, fallback, claimed)
            if target is None:
                continue  # nothing left to look at: stay
            claimed.append(target)
            action[k] = self._towards(drone, target)
        return action

    def _nearest(self, drone: np.ndarray, cells: np.ndarray, claimed: list[np.ndarray]) -> np.ndarray | None:
        distance = np.sum((cells - drone) ** 2, axis=1)
        # A target already under this drone's sensor pays nothing more.
        far = distance > self.radius**2
        for other in claimed:
            far &= np.sum((cells - other) ** 2, axis=1) > (2 * self.radius) ** 2
        if not far.any():
            return None
        candidates = np.flatnonzero(far)
        return cells[candidates[np.argmin(distance[candidates])]]

    def _towards(self, drone: np.ndarray, target: np.ndarray) -> int:
        after = drone + self.moves
        return int(np.argmin(np.sum((after - target) ** 2, axis=1)))


POLICIES = {"random": RandomPolicy, "greedy": GreedyPolicy}


def play(env: gym.Env, policy, seed: int) -> tuple[float, dict]:
    """One episode of ``policy`` from ``reset(seed=seed)``: its return and the last step's info."""
    observation, _ = env.reset(seed=seed)
    total = 0.0
    while True:
        observation, reward, terminated, truncated, info = env.step(policy(observation))
        total += float(reward)
        if terminated or truncated:
            return total, info


def episode_return(env: gym.Env, policy, seed: int) -> float:
    return play(env, policy, seed)[0]


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m pelagrin_gym.baselines", description=__doc__.split("\n\n")[0])
    parser.add_argument("--episodes", type=int, default=10, help="episodes per policy (seeds S, S+1, ...)")
    parser.add_argument("--seed", type=int, default=0, help="seed of the first episode")
    parser.add_argument("--map", default=None, help="map file (default: the map installed with the package)")
    parser.add_argument("--steps", type=int, default=200, help="steps per episode")
    parser.add_argument("--drones", type=int, default=2)
    args = parser.parse_args(argv)
    if args.episodes < 1:
        parser.error("--episodes must be at least 1")

    import pelagrin_gym  # noqa: F401 - registers the environment

    env = gym.make("pelagrin/SpillSurvey-v0", map=args.map, max_episode_steps=args.steps, drones=args.drones)
    seeds = range(args.seed, args.seed + args.episodes)
    print(f"SpillSurvey, {args.drones} drones, {args.steps} steps, episodes with seeds {seeds.start}..{seeds.stop - 1}")
    for name, make_policy in POLICIES.items():
        policy = make_policy(env, seed=args.seed)
        started = time.perf_counter()
        returns = [episode_return(env, policy, seed) for seed in seeds]
        spread = statistics.stdev(returns) if len(returns) > 1 else 0.0
        print(
            f"{name:>8}: mean return {statistics.fmean(returns):8.2f} +- {spread:6.2f}"
            f"  (min {min(returns):.2f}, max {max(returns):.2f}; {time.perf_counter() - started:.1f} s)"
        )
    env.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
