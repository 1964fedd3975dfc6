"""Cost of stranding against a step, on a spill driven onto the default map's coast.

A three-day spill near the Mississippi coast under a south wind of 10 m/s,
stranding after 6 h against the coast. Each step is timed in CPU time of the
thread (the machine is shared), the simulator's step apart from the stranding
that follows it: the per-particle bookkeeping of every step, and on the steps
that strand particles the removal that takes them out. The ratio of the two, over
the same run, is what the option costs.
"""

import time

from pelagrin_cli.cli import build_parser, scenario_from_args
from pelagrin_spill.model.simulation import start
from pelagrin_spill.oil.stranding import stranding_for

OPTIONS = ["run", "--spill", "30.15", "-88.3", "--wind-speed", "10", "--wind-from", "180", "--duration", "72h",
           "--strand-after", "6h", "--rate", "{rate}", "--fuel", "{fuel}", "--cap", "1000"]  # fmt: skip


def timed_run(rate, fuel):
    options = [part.format(rate=rate, fuel=fuel) for part in OPTIONS]
    scenario = scenario_from_args(build_parser().parse_args(options))
    sim = start(scenario)
    stranding = stranding_for(scenario)
    stepping = stranding_s = 0.0
    most = 0
    for step in range(1, scenario.steps + 1):
        scenario.before_step(sim, step)  # the particles released at the step's start
        begun = time.thread_time()
        sim.step()
        stepped = time.thread_time()
        stranding.after_step(sim, step)
        done = time.thread_time()
        stepping += stepped - begun
        stranding_s += done - stepped
        most = max(most, sim.contamination_position.shape[1])
    return stepping, stranding_s, most, stranding.total


def main():
    for rate, fuel in ((100, 1000), (20000, 200000)):
        best = min((timed_run(rate, fuel) for _ in range(3)), key=lambda r: r[0] + r[1])
        stepping, stranding_s, most, stranded = best
        print(f"stranding, up to {most} particles afloat, {stranded} stranded: steps {stepping:.3f} s, "
              f"stranding {stranding_s:.3f} s ({stranding_s / stepping:.2f} x the steps)")


if __name__ == "__main__":
    main()
