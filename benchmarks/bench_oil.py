"""Cost of weathering a named oil after each step, against the step itself.

The README's spill of Alaska North Slope crude in Prince William Sound (2001
particles, three days in half-hour steps), and the same spill with 10^5
particles. Before every step the release puts out its particles and the oil
takes them (timed with the weathering); after it the run hands the oil the
particles that left the map and weathers the oil afloat (``OilInRun``); both
that and the simulator's step are timed over the same run, step by step, in
CPU time of the thread (the machine is shared), and the best of three runs is
kept.
The figure is the ratio of the two, which does not depend on the machine's
speed.
"""

import time
from pathlib import Path

from pelagrin_cli.cli import build_parser, scenario_from_args
from pelagrin_spill.runs.particle_fates import ParticleFates
from pelagrin_spill.runs.processes import oil_in_run
from pelagrin_spill.runs.plan import releasable_particles
from pelagrin_spill.model.simulation import start

MAP = Path(__file__).resolve().parents[1] / "examples" / "maps" / "prince_william_sound.csv"
README_SPILL = [
    "run", "--map", str(MAP), "--spill", "60.84", "-146.88", "--oil", "ans", "--volume", "257000bbl",
    "--water-temperature", "5", "--wind-speed", "7", "--wind-from", "45", "--start", "1989-03-24T00:00",
    "--duration", "3d", "--rate", "400",
]  # fmt: skip


def timed_run(options):
    """CPU seconds spent stepping and weathering over a whole run, and the particles afloat at the end."""
    scenario = scenario_from_args(build_parser().parse_args(options))
    assert scenario.physical is not None and scenario.physical.spilled is not None
    sim = start(scenario)
    capacity = releasable_particles(scenario)
    fates = ParticleFates(sim, capacity)
    oil = oil_in_run(scenario, scenario.physical.spilled, capacity)
    oil.start(sim)
    shape = scenario.grid.shape
    stepping = weathering = 0.0
    for step in range(1, scenario.steps + 1):
        scenario.before_step(sim, step)  # the release puts out its particles, as the run's loop does
        taking = time.thread_time()
        oil.take_released(sim)
        begun = time.thread_time()
        sim.step()
        stepped = time.thread_time()
        gone = fates.observe(sim, step)  # the run does this with or without oil
        observed = time.thread_time()
        oil.left_map(gone)
        oil.weather(sim, step, shape)
        weathered = time.thread_time()
        stepping += stepped - begun
        weathering += (weathered - observed) + (begun - taking)
    return stepping, weathering, len(sim.particle_ids)


def main():
    for label, fuel, rate in (("README spill", "2000", "400"), ("10^5 particles", "100000", "20000")):
        options = [*README_SPILL, "--fuel", fuel]
        options[options.index("--rate") + 1] = rate
        best = min((timed_run(options) for _ in range(3)), key=lambda run: run[0] + run[1])
        stepping, weathering, afloat = best
        print(f"{label}: {afloat} particles afloat at the end; steps {stepping:.3f} s, "
              f"weathering {weathering:.3f} s: weathering costs {weathering / stepping:.2f} x a step")


if __name__ == "__main__":
    main()
