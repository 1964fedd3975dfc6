"""Cost of a forcing update against a step, on the README's forced example.

A three-day spill on the default map (151 x 100 square cells) driven by the example
currents and winds: before every step the fields are interpolated in time,
the wind field is folded into the currents, and the simulator takes them
with ``update_fields``. The update as it was made before that method (a reset
with seed -1 given the sources, the particles and the fields, which copies
and recounts every particle) is timed beside it, on the same simulator. Both are timed over the same run, step by step, in
CPU time of the thread (the machine is shared: time spent waiting for a core
would blur the figures), and the best of three runs is kept for each. An update works on every cell of
the map and a step on every particle afloat, so the same forcing is also
timed under a spill a hundred times larger.
"""

import tempfile
import time
from pathlib import Path

import numpy as np

from pelagrin_cli.cli import build_parser, scenario_from_args
from pelagrin_spill.forcing.example import write_example_forcing
from pelagrin_spill.model.simulation import start

README_OPTIONS = ["--spill", "28.74", "-88.39", "--rate", "25", "--fuel", "1800", "--cap", "10"]
LARGE_SPILL = ["--spill", "28.74", "-88.39", "--rate", "2500", "--fuel", "180000", "--cap", "1000"]


def timed_run(options):
    """Seconds spent updating and stepping over a whole run, and the particles at the end.

    The scenario is made anew, so that every forcing time is regridded once in each run.
    """
    scenario = scenario_from_args(build_parser().parse_args(options))
    sim = start(scenario)
    updating = stepping = 0.0
    for step in range(1, scenario.steps + 1):
        begun = time.thread_time()
        scenario.before_step(sim, step)
        updated = time.thread_time()
        sim.step()
        stepped = time.thread_time()
        updating += updated - begun
        stepping += stepped - updated
    return updating, stepping, sim.contamination_position.shape[1], scenario, sim


def taking_fields(sim, fields, repeats=200):
    """Microseconds for the simulator to take the same fields by ``update_fields``, then by the reset
    that forcing updates made before it, alternated, best of each."""
    v, u, wind = fields
    best_update = best_reset = float("inf")
    for _ in range(repeats):
        begun = time.thread_time()
        sim.update_fields(_v=v, _u=u, _wind_speed=wind)
        updated = time.thread_time()
        sim.reset(_seed=-1, _source_points_pos=np.array(sim.source_points), _v=v, _u=u, _wind_speed=wind,
                  _contamination_position=np.array(sim.contamination_position))
        reset = time.thread_time()
        best_update = min(best_update, updated - begun)
        best_reset = min(best_reset, reset - updated)
    return best_update * 1e6, best_reset * 1e6


def main():
    with tempfile.TemporaryDirectory() as folder:
        currents, winds = write_example_forcing(Path(folder))
        forcing_files = ["run", "--currents", str(currents), "--winds", str(winds)]
        options = [*forcing_files, *README_OPTIONS]
        variants = {
            "every step": options,
            "every hour": [*options, "--forcing-every", "1h"],
            "large spill": [*forcing_files, *LARGE_SPILL],
        }
        trials = {name: [] for name in variants}
        for _ in range(3):  # interleaved, so that a busy moment of the machine hits both alike
            for name, given in variants.items():
                trials[name].append(timed_run(given))
        results = {
            name: (min(t[0] for t in runs), min(t[1] for t in runs), runs[0][2], runs[0][3].steps)
            for name, runs in trials.items()
        }
        every_step = trials["every step"][0][3]
        taking = {}
        for name in ("every step", "large spill"):
            scenario, sim = trials[name][0][3], trials[name][0][4]
            fields = scenario.forcing.forcing.fields(scenario.forcing.forcing.clock.time_of(scenario.steps / 2))
            taking[name] = taking_fields(sim, fields)

        forcing = every_step.forcing.forcing
        middle = forcing.clock.time_of(forcing.clock.steps / 2)
        repeats = 200
        begun = time.thread_time()
        for _ in range(repeats):
            forcing.fields(middle)
        fields_us = (time.thread_time() - begun) / repeats * 1e6
        on_cells = forcing.currents
        east, _ = on_cells.source.read(0)  # the block around the map of one forcing time, as read from the file
        begun = time.thread_time()
        for _ in range(repeats):
            on_cells.bilinear.apply(east)
        regrid_us = (time.thread_time() - begun) / repeats * 1e6

    updating, stepping, particles, steps = results["every step"]
    per_update, per_step = updating / (steps - 1) * 1e6, stepping / steps * 1e6
    cols, rows = every_step.grid.shape
    print(
        f"Forcing update, README example: default map {cols} x {rows} cells, {steps} steps of 30 min, "
        f"{particles} particles at the end"
    )
    print(f"  one step (mean over the run)      {per_step:8.1f} us")
    print(f"  one forcing update (mean)         {per_update:8.1f} us = {per_update / per_step:.1f} x a step")
    print(f"    of which fields at one time     {fields_us:8.1f} us (interpolation in time, wind folded in, to cells)")
    print(f"    regridding one forcing time     {regrid_us:8.1f} us per component, once per forcing time")
    update_us, reset_us = taking["every step"]
    print(
        f"    taking the fields: update_fields {update_us:8.1f} us = {update_us / per_step:.2f} x a step; "
        f"before it, a reset {reset_us:.1f} us = {reset_us / per_step:.2f} x a step"
    )
    before = per_update - update_us + reset_us
    print(f"  the same update through a reset     {before:8.1f} us = {before / per_step:.1f} x a step (before update_fields)")
    updating, stepping, _, _ = results["every hour"]
    print(
        f"  with --forcing-every 1h           {updating / steps * 1e6:8.1f} us of updates per step "
        f"({updating / stepping:.2f} x the steps' time)"
    )
    updating, stepping, particles, steps = results["large spill"]
    per_update, per_step = updating / (steps - 1) * 1e6, stepping / steps * 1e6
    print(
        f"  a spill 100 times larger ({particles} particles at the end): step {per_step:.1f} us, "
        f"update {per_update:.1f} us = {per_update / per_step:.2f} x a step"
    )
    update_us, reset_us = taking["large spill"]
    print(
        f"    taking the fields: update_fields {update_us:.1f} us = {update_us / per_step:.2f} x a step; "
        f"before it, a reset {reset_us:.1f} us = {reset_us / per_step:.2f} x a step"
    )
    before = per_update - update_us + reset_us
    print(f"    the same update through a reset {before:.1f} us = {before / per_step:.2f} x a step")


if __name__ == "__main__":
    main()
