"""Gather the training seeds of ``train_response_ppo.py``: the held-out table, the paired differences, the curves.

    python examples/summarise_response_training.py examples/response_training [--references lookahead]

Reads ``seedN/evaluation.json`` and ``seedN/curve.csv`` in the folder and writes

- ``results.json``: per training seed, PPO's and the baseline's mean held-out
  returns and their paired difference with its standard error over the
  held-out episodes; over the training seeds, the mean of those differences
  with the standard error across the training seeds (the spread of what a
  user who trains once gets); and the same against each of ``--references``
  (planners played here on the same held-out seeds: by default the
  look-ahead, which foresees the drift on snapshots);
- ``learning_curve.png``: each seed's curve on the training-split seeds, with
  the baseline's mean return on the same seeds as a line.
"""

from __future__ import annotations

import argparse
import csv
import json
import math
import statistics
import sys
from pathlib import Path

import gymnasium as gym

import pelagrin_gym  # noqa: F401 - registers the environments
from pelagrin_gym.response_baselines import POLICIES


def standard_error(values: list[float]) -> float:
    return statistics.stdev(values) / math.sqrt(len(values)) if len(values) > 1 else math.nan


def paired(ppo: list[float], other: list[float]) -> tuple[float, float]:
    diff = [p - b for p, b in zip(ppo, other, strict=True)]
    return statistics.fmean(diff), standard_error(diff)


def per_seed(summary: dict, references: dict[str, list[float]]) -> dict:
    ppo, baseline = summary["returns"]["ppo"], summary["returns"][summary["baseline"]]
    diff = [p - b for p, b in zip(ppo, baseline, strict=True)]
    against = {name: dict(zip(("difference", "se"), paired(ppo, returns), strict=True))
               for name, returns in references.items()}
    return {
        "training_seed": summary["training_seed"],
        "steps": summary["steps"],
        "minutes": summary["minutes"],
        "ppo_mean": statistics.fmean(ppo),
        "ppo_se": standard_error(ppo),
        "baseline_mean": statistics.fmean(baseline),
        "paired_difference": statistics.fmean(diff),
        "paired_difference_se": standard_error(diff),
        "ppo_higher_on": sum(d > 0 for d in diff),
        "episodes": len(diff),
        "against_references": against,
    }


def curve_rows(path: Path) -> list[tuple[int, float]]:
    with path.open() as file:
        return [(int(row["steps"]), float(row["mean_return"])) for row in csv.DictReader(file)]


def policy_returns(env_id: str, name: str, seeds: range) -> list[float]:
    from train_ppo import returns_on

    env = gym.make(env_id)
    return returns_on(env, POLICIES[name](env, seed=seeds.start), seeds)


def plot(
    curves: dict[int, list[tuple[int, float]]], baseline: tuple[str, float], seeds: range, title: str, path: Path
) -> None:
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot as plt

    figure, axes = plt.subplots(figsize=(6.4, 3.6), dpi=100)
    for seed, rows in sorted(curves.items()):
        axes.plot([r[0] for r in rows], [r[1] for r in rows], label=f"PPO, training seed {seed}")
    axes.axhline(baseline[1], color="black", linestyle="--", label=f"{baseline[0]} ({baseline[1]:.2f})")
    axes.set_xlabel("environment steps")
    axes.set_ylabel(f"mean return, training-split seeds {seeds.start}..{seeds.stop - 1}")
    axes.set_title(title, fontsize=10)
    axes.legend(loc="lower right", fontsize=8)
    axes.grid(alpha=0.3)
    figure.tight_layout()
    figure.savefig(path)
    plt.close(figure)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", type=Path)
    parser.add_argument("--references", default="lookahead", help="planners to compare with too, comma-separated")
    args = parser.parse_args(argv)
    folder = args.folder
    summaries = [json.loads(p.read_text()) for p in sorted(folder.glob("seed*/evaluation.json"))]
    if not summaries:
        raise SystemExit(f"no seed*/evaluation.json in {folder}")
    env_id, name = summaries[0]["env"], summaries[0]["baseline"]
    first, last = summaries[0]["held_out_seeds"]
    held_out = range(first, last + 1)
    names = [n for n in args.references.split(",") if n]
    references = {n: policy_returns(summaries[0]["held_out_env"], n, held_out) for n in names}
    seeds = [per_seed(s, references) for s in summaries]
    differences = [s["paired_difference"] for s in seeds]
    result = {
        "env": env_id,
        "held_out_env": summaries[0]["held_out_env"],
        "held_out_seeds": summaries[0]["held_out_seeds"],
        "baseline": name,
        "per_training_seed": seeds,
        "paired_difference_mean": statistics.fmean(differences),
        "paired_difference_se_over_training_seeds": standard_error(differences),
        "references": {n: {"mean": statistics.fmean(r), "returns": r} for n, r in references.items()},
    }
    (folder / "results.json").write_text(json.dumps(result, indent=1))
    curves = {s["training_seed"]: curve_rows(folder / f"seed{s['training_seed']}" / "curve.csv") for s in summaries}
    curve_first, curve_last = summaries[0].get("curve_seeds", (500, 509))
    curve_seeds = range(curve_first, curve_last + 1)
    on_curve = statistics.fmean(policy_returns(env_id, name, curve_seeds))
    title = f"{env_id}: PPO on {len(summaries)} training seeds"
    plot(curves, (name, on_curve), curve_seeds, title, folder / "learning_curve.png")
    for s in seeds:
        print(f"seed {s['training_seed']}: PPO {s['ppo_mean']:.3f} ({s['ppo_se']:.3f}), {name} {s['baseline_mean']:.3f}, "
              f"paired difference {s['paired_difference']:+.3f} ({s['paired_difference_se']:.3f}), "
              f"higher on {s['ppo_higher_on']} of {s['episodes']}; {s['steps']} steps in {s['minutes']} min")
        for n, d in s["against_references"].items():
            print(f"    against {n} ({statistics.fmean(references[n]):.3f}): {d['difference']:+.3f} ({d['se']:.3f})")
    print(f"over {len(seeds)} training seeds: paired difference {result['paired_difference_mean']:+.3f} "
          f"(s.e. {result['paired_difference_se_over_training_seeds']:.3f}); {name} on the curve's seeds {on_curve:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
