"""``pelagrin backtrack``: drift back from a sighting to where the oil may have come from."""

from __future__ import annotations

import argparse
from collections.abc import Callable
from datetime import timedelta

from pelagrin_cli.observed_flags import add_outline_options
from pelagrin_cli.stranding_flag import duration


def add_backtrack_command(commands: argparse._SubParsersAction[argparse.ArgumentParser], scenario_options: Callable[..., None]) -> None:
    back = commands.add_parser(
        "backtrack",
        help="drift back from a sighting: where the oil may have been earlier",
        description="Step the oil seen at --spill (or over --outline) at --start back in time over --window: "
        "against the currents and winds of each earlier time (forcing files read backwards), diffused as forward, "
        "no weathering or stranding. Writes backtrack.nc (each cell's probability that the oil was there at each "
        "earlier time) and backtrack.png.",
    )
    back.add_argument("--window", type=duration, required=True, metavar="DURATION",
                      help="how far back to go, e.g. 24h")
    back.add_argument("--runs", type=int, default=1, metavar="K",
                      help="members of an ensemble, seeds S, S+1, ... (%(default)s); with --perturb-wind or "
                      "--perturb-currents each has its own forcing")
    scenario_options(back, "pelagrin-out/backtrack")
    add_outline_options(back)
    back.set_defaults(handler=_backtrack_command)


def _backtrack_command(args: argparse.Namespace) -> int:
    from pelagrin_spill.observed.backtrack import BACKTRACK_NC, BACKTRACK_PNG, backward_scenario_of, run_backtrack
    from pelagrin_spill.model.scenario_options import ScenarioOptions

    window = timedelta(seconds=args.window)
    scenario, sighting = backward_scenario_of(ScenarioOptions.of(args), window)
    dataset = run_backtrack(scenario, sighting, window, args.runs, args.out, pictures=True)
    earliest = dataset.probability.isel(time=-1)
    print(f"pelagrin backtrack: {dataset.attrs['backtrack_particles']} particles back from "
          f"{str(dataset.time.values[0])[:16]} to {str(dataset.time.values[-1])[:16]} UTC")
    print(f"likeliest cell then: probability {float(earliest.max()):.3f}")
    print(f"files:               {args.out / BACKTRACK_NC}, {args.out / BACKTRACK_PNG}")
    return 0
