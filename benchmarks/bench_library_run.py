"""Fixed costs of a run beside the work itself, as ratios measured in this run.

- ``pelagrin_spill.run(spill)`` without a folder (the Dataset built in memory)
  against the bare step loop that makes the same grids: the simulator's steps
  with the forcing before each, and after each the counts and the smoothed
  density read out, on the default spill (the default map, 200 steps); and
  between the two, the run's step loop with its processes (releases, fates)
  and that read-out alone, which leaves to the rest the recorders and the
  Dataset;
- a one-particle ``pelagrin run`` of the default map as a whole process,
  in physical units and in cells (``--cell-units``), against
  ``python -c pass``, wall time, the median of several of each, with the
  machine's load beside them (the figures move with it).
"""

from __future__ import annotations

import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import pelagrin_spill as ps
from pelagrin_spill.runs.processes import RunParts
from pelagrin_spill.model.simulation import start
from pelagrin_spill.runs.step_loop import Recorder, run_steps

REPEATS = 7
COMMAND_RUNS = 5


def bare_step_loop(scenario) -> None:
    sim = start(scenario)
    for step in range(1, scenario.steps + 1):
        scenario.before_step(sim, step)
        sim.step()
        np.array(sim.density)
        sim.get_normalized_density(gaussian=True)


class ReadOut(Recorder):
    def after_step(self, run) -> None:
        run.counts
        run.density


def loop_with_processes(scenario) -> None:
    sim = start(scenario)
    run_steps(sim, scenario.steps, RunParts.of(scenario, sim).processes(scenario), [ReadOut()])


def best_seconds(function, repeats: int = REPEATS) -> float:
    times = []
    for _ in range(repeats):
        began = time.perf_counter()
        function()
        times.append(time.perf_counter() - began)
    return min(times)


def median_wall(arguments: list[str], runs: int = COMMAND_RUNS) -> float:
    times = []
    for _ in range(runs + 1):  # the first warms the file cache and is not counted
        began = time.perf_counter()
        subprocess.run(arguments, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - began)
    return statistics.median(times[1:])


def main() -> None:
    spill = ps.Spill()
    scenario = spill.scenario()
    ps.run(spill)  # loads xarray once, as any session's first run does
    loop = best_seconds(lambda: bare_step_loop(scenario))
    in_memory = best_seconds(lambda: ps.run(spill))
    processes = best_seconds(lambda: loop_with_processes(scenario))
    print(f"library run, default spill ({scenario.steps} steps, the Dataset in memory)")
    print(f"  bare step loop        {loop * 1e3:7.1f} ms")
    print(f"  with the processes    {processes * 1e3:7.1f} ms ({processes / loop:.2f} x the bare step loop)")
    print(f"  run(spill)            {in_memory * 1e3:7.1f} ms ({in_memory / loop:.2f} x the bare step loop)")

    nothing = median_wall([sys.executable, "-c", "pass"])
    load = ", ".join(f"{value:.1f}" for value in os.getloadavg())
    print(f"one-particle pelagrin run of the default map, whole process, median wall time (load {load})")
    print(f"  python -c pass        {nothing * 1e3:7.1f} ms")
    for name, units in (("pelagrin run", []), ("  with --cell-units", ["--cell-units"])):
        with tempfile.TemporaryDirectory() as folder:
            command = [sys.executable, "-m", "pelagrin_cli", "run", *units, "--source-fuel", "0", "--sources", "1",
                       "--quiet", "--out", folder]
            one_particle = median_wall(command)
        print(f"  {name:20}  {one_particle * 1e3:7.1f} ms ({one_particle / nothing:.1f} x python -c pass)")


if __name__ == "__main__":
    main()
