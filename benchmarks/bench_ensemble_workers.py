"""A forced ensemble on 4 workers against 1.

The example spill's forcing (the currents and winds shipped with pelagrin, on
the default map) with 10^4 particles released over three days, 32 members.
Before every step a member interpolates the forcing in time and folds the
wind into the currents with NumPy, under the interpreter lock, which is most
of its time; so the members of such an ensemble run in forked processes by
default, and here they are also run in threads for comparison. Each way is
timed twice, alternated, best of two; the members' hits must agree.

    .venv/bin/python benchmarks/bench_ensemble_workers.py [--runs K] [--fuel P] [--workers 4]
"""

import argparse
import os
import time

import numpy as np

from pelagrin_cli.cli import build_parser, scenario_from_args
from pelagrin_spill.runs import executors
from pelagrin_spill.runs.ensemble_plan import member_seeds
from pelagrin_spill.forcing.example import shipped_example_forcing
from pelagrin_spill.runs.ensemble_tally import MemberWindow, Tally


class NoBar:
    def update(self):
        pass


def forced_scenario(fuel):
    currents, winds = shipped_example_forcing()
    words = ["ensemble", "--currents", str(currents), "--winds", str(winds), "--spill", "28.74", "-88.39",
             "--duration", "3d", "--rate", str(fuel / 71.0), "--fuel", str(fuel), "--cap", "1000"]
    return scenario_from_args(build_parser().parse_args(words))


def timed(run_members, scenario, runs, workers):
    """Seconds for the members alone (no result files), and their hits."""
    tally = Tally(scenario.grid.shape, lambda sources: None)
    members = MemberWindow(member_seeds(scenario.seed, runs), tally)
    began = time.perf_counter()
    run_members(scenario, members, False, workers, tally, NoBar())
    return time.perf_counter() - began, tally.hits.copy()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=32)
    parser.add_argument("--fuel", type=int, default=10_000, help="particles released by each member")
    parser.add_argument("--workers", type=int, default=4)
    options = parser.parse_args()
    scenario = forced_scenario(options.fuel)
    ways = {
        "1 worker": (executors.on_local_workers, 1),
        f"{options.workers} workers (the default: processes)": (executors.on_local_workers, options.workers),
        f"{options.workers} threads": (executors.on_threads, options.workers),
    }
    print(f"forced ensemble: {options.runs} members of {scenario.steps} steps, {options.fuel} particles each, "
          f"on the default map; cores this process may use: {len(os.sched_getaffinity(0))}; load average: "
          + ", ".join(f"{value:.2f}" for value in os.getloadavg()))
    best = dict.fromkeys(ways, float("inf"))
    hits = {}
    for _ in range(2):
        for name, (run_members, workers) in ways.items():
            seconds, hits[name] = timed(run_members, scenario, options.runs, workers)
            best[name] = min(best[name], seconds)
    one = best["1 worker"]
    for name, seconds in best.items():
        same = "same hits" if np.array_equal(hits[name], hits["1 worker"]) else "HITS DIFFER"
        target = " (target: at least 3 x)" if "processes" in name else ""
        print(f"  {name:34s} {seconds:6.2f} s, {one / seconds:5.2f} x one worker{target}, {same}")
    print("load average after: " + ", ".join(f"{value:.2f}" for value in os.getloadavg()))


if __name__ == "__main__":
    main()
