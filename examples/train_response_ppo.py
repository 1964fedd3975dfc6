"""Train PPO on a SpillResponse task and score it on held-out seeds against the best fair baseline.

The policy reads each drone's window centred on it (``ResponseDroneViews``:
reported oil, staleness, sea, the other drones, the map's edge, nearness to
the incident) through one small shared convolutional network, and picks one
move per drone. It trains on the training scenarios of ``--env`` (the
default map, 151 x 100 cells of 2.8 km), with its own reward. Every
``--eval-every`` steps the deterministic policy plays ``--curve-seeds``
seeds of the TRAINING split (the learning curve: nothing is chosen on
held-out seeds); at the end it plays the held-out seeds 1000, 1001, ...
of the ``-HeldOut`` id, which the baseline plays too, for a paired
difference. Written to ``--out``:

- ``curve.csv``: steps, minutes, mean and standard deviation of the return on the curve's seeds;
- ``evaluation.json``: the settings and the policy's and the baseline's held-out returns.

    python examples/train_response_ppo.py [--env pelagrin/SpillResponse-Survey-v0] [--minutes 40] [--seed 0] --out DIR

``examples/response_training/run.sh`` runs three training seeds side by side
and ``summarise_response_training.py`` gathers their table and curve.
Needs the extras ``gym`` and ``train``; one torch thread per run.
"""

from __future__ import annotations

import argparse
import csv
import json
import statistics
import sys
import time
from pathlib import Path

import gymnasium as gym
import torch
from stable_baselines3 import PPO
from stable_baselines3.common.callbacks import BaseCallback
from stable_baselines3.common.vec_env import DummyVecEnv, SubprocVecEnv
from train_ppo import SharedDroneCNN, returns_on

import pelagrin_gym  # noqa: F401 - registers the environments
from pelagrin_gym.response_baselines import POLICIES
from pelagrin_gym.response_views import ResponseDroneViews


def make_env(env_id: str) -> gym.Env:
    return ResponseDroneViews(gym.make(env_id))


def held_out_id(env_id: str) -> str:
    return env_id.replace("-v0", "-HeldOut-v0")


class Curve(BaseCallback):
    """Plays the curve's training-split seeds with the deterministic policy every ``every`` steps."""

    def __init__(self, env: gym.Env, seeds: range, every: int, path: Path, minutes: float) -> None:
        super().__init__()
        self.env, self.seeds, self.every, self.path = env, seeds, every, path
        self.started = time.perf_counter()
        self.deadline = self.started + 60 * minutes
        self.next_at = 0
        self.rows: list[tuple[int, float, float, float]] = []

    def _on_training_start(self) -> None:
        self.record()
        self.next_at = self.every

    def _on_step(self) -> bool:
        if self.num_timesteps >= self.next_at:
            self.record()
            self.next_at += self.every
        return time.perf_counter() < self.deadline

    def record(self) -> None:
        returns = returns_on(self.env, lambda o: self.model.predict(o, deterministic=True)[0], self.seeds)
        minutes = (time.perf_counter() - self.started) / 60
        row = (self.num_timesteps, round(minutes, 2), statistics.fmean(returns), statistics.pstdev(returns))
        self.rows.append(row)
        print(f"steps {row[0]:>8}  mean return {row[2]:7.3f} +- {row[3]:6.3f}  ({minutes:.1f} min)", flush=True)
        with self.path.open("w", newline="") as file:
            writer = csv.writer(file)
            writer.writerow(["steps", "minutes", "mean_return", "std_return"])
            writer.writerows(self.rows)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--env", default="pelagrin/SpillResponse-Survey-v0", help="a drone-only SpillResponse id")
    parser.add_argument("--baseline", default="greedy", help="the fair baseline to compare with")
    parser.add_argument("--minutes", type=float, default=40.0, help="minutes of training")
    parser.add_argument("--steps", type=int, default=10**9, help="at most this many steps of training")
    parser.add_argument("--envs", type=int, default=8, help="environments stepped together")
    parser.add_argument("--processes", action="store_true",
                        help="step the environments in a process each (one core each) instead of in this one")
    parser.add_argument("--eval-every", type=int, default=20_000, help="steps between points of the curve")
    parser.add_argument("--curve-seeds", type=int, default=10, help="training-split seeds of the curve: 500, 501, ...")
    parser.add_argument("--held-out-seeds", type=int, default=20, help="held-out seeds: 1000, 1001, ...")
    parser.add_argument("--seed", type=int, default=0, help="seed of the training environments and the network")
    parser.add_argument("--out", type=Path, required=True, help="folder for the curve and the results")
    args = parser.parse_args(argv)
    args.out.mkdir(parents=True, exist_ok=True)
    torch.set_num_threads(1)

    curve_seeds = range(500, 500 + args.curve_seeds)
    held_out_seeds = range(1000, 1000 + args.held_out_seeds)
    factories = [lambda: make_env(args.env)] * args.envs
    envs = SubprocVecEnv(factories) if args.processes else DummyVecEnv(factories)
    envs.seed(args.seed)
    model = PPO(
        "CnnPolicy",
        envs,
        n_steps=144,  # two episodes of 72 steps per environment and update
        batch_size=288,
        n_epochs=4,
        learning_rate=3e-4,
        gamma=0.95,
        gae_lambda=0.95,
        ent_coef=0.01,
        clip_range=0.2,
        policy_kwargs={
            "features_extractor_class": SharedDroneCNN,
            "normalize_images": False,
            "net_arch": {"pi": [64], "vf": [64]},
        },
        seed=args.seed,
        device="cpu",
        verbose=0,
    )
    curve = Curve(make_env(args.env), curve_seeds, args.eval_every, args.out / "curve.csv", args.minutes)
    started = time.perf_counter()
    model.learn(total_timesteps=args.steps, callback=curve)
    minutes = (time.perf_counter() - started) / 60
    curve.record()  # the final policy

    held_out = held_out_id(args.env)
    trained = returns_on(make_env(held_out), lambda o: model.predict(o, deterministic=True)[0], held_out_seeds)
    dict_env = gym.make(held_out)
    baseline = returns_on(dict_env, POLICIES[args.baseline](dict_env, seed=held_out_seeds.start), held_out_seeds)
    summary = {
        "env": args.env,
        "held_out_env": held_out,
        "training_seed": args.seed,
        "steps": model.num_timesteps,
        "minutes": round(minutes, 1),
        "held_out_seeds": [held_out_seeds.start, held_out_seeds.stop - 1],
        "curve_seeds": [curve_seeds.start, curve_seeds.stop - 1],
        "baseline": args.baseline,
        "returns": {"ppo": trained, args.baseline: baseline},
    }
    (args.out / "evaluation.json").write_text(json.dumps(summary, indent=1))
    diff = [p - b for p, b in zip(trained, baseline, strict=True)]
    print(
        f"after {model.num_timesteps} steps ({minutes:.1f} min): PPO {statistics.fmean(trained):.3f}, "
        f"{args.baseline} {statistics.fmean(baseline):.3f}, paired difference {statistics.fmean(diff):+.3f}"
    )
    envs.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
