"""``pelagrin score``: a forecast against what was observed, beside persistence's score.

Drifters (``--drifters FILE``): particles released at each drifter's first
fix under the scenario the options describe, scored by the Liu-Weisberg
skill at the drifter's fixes. A slick (``--run DIR_OR_RUN_NC --observed
OUTLINE --first OUTLINE``): the run's oil at the observed outline's time
scored by the fraction skill score and the centroid distance, persistence
being the first outline.
"""

from __future__ import annotations

import argparse
from collections.abc import Callable
from pathlib import Path

from pelagrin_cli.errors import USAGE, CliError


def add_score_command(commands: argparse._SubParsersAction[argparse.ArgumentParser], scenario_options: Callable[..., None]) -> None:
    score = commands.add_parser(
        "score",
        help="score a forecast against drifters or an observed slick, beside persistence",
        description="Score a forecast against observations, and beside it persistence (the oil stays where it "
        "was last seen). With --drifters: the Liu-Weisberg skill (Liu and Weisberg 2011) of particles released at "
        "each drifter's first fix under the scenario's drift. With --run: the fraction skill score and the "
        "centroid distance of the run's oil against an observed outline.",
    )
    what = score.add_mutually_exclusive_group(required=True)
    what.add_argument("--drifters", type=Path, metavar="FILE",
                      help="drifter fixes: a CSV of id, time, lat, lon, or a CF trajectory NetCDF file")
    what.add_argument("--run", type=Path, metavar="RUN", help="a run's folder or its run.nc, to score its oil")
    score.add_argument("--particles", type=int, default=100, metavar="N",
                       help="particles released at each drifter's first fix (%(default)s)")
    score.add_argument("--observed", metavar="OUTLINE", help="with --run: the slick's outline as observed")
    score.add_argument("--first", metavar="OUTLINE",
                       help="with --run: the outline seen when the forecast began (persistence's forecast)")
    score.add_argument("--time", metavar="TIME", help="with --run: when the slick was observed (default: the "
                       "run's last stored time)")
    score.add_argument("--window", type=int, default=3, metavar="CELLS",
                       help="with --run: the fraction skill score's window, an odd number of cells (%(default)s)")
    scenario_options(score, "pelagrin-out/score")
    score.set_defaults(handler=_score_command)


def _score_command(args: argparse.Namespace) -> int:
    try:
        lines = _drifter_lines(args) if args.drifters is not None else _slick_lines(args)
    except ValueError as error:
        raise CliError(str(error), USAGE) from None
    print("\n".join(lines))
    return 0


def _drifter_lines(args: argparse.Namespace) -> list[str]:
    from pelagrin_spill.observed.drifter_scores import options_drift, score_drifters
    from pelagrin_spill.model.scenario_options import ScenarioOptions

    scores = score_drifters(options_drift(ScenarioOptions.of(args)), args.drifters, args.particles)
    return [score.line() for score in scores]


def _slick_lines(args: argparse.Namespace) -> list[str]:
    from pelagrin_spill.observed.skill_scores import score_slick

    if args.observed is None or args.first is None:
        raise CliError("--run needs --observed (the outline seen) and --first (the outline at the start)", USAGE)
    path = args.run / "run.nc" if args.run.is_dir() else args.run
    result = score_slick(path, args.observed, args.first, args.time, args.window)
    return [f"slick at {str(result.time)[:16]}:", *result.lines()]
