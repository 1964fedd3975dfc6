"""The ``pelagrin`` command: argument parsing and the one-line error policy.

Every user error ends as one line on standard error and a non-zero exit code
(2 for a bad command line, 1 otherwise); a traceback means a bug.
"""

from __future__ import annotations

import argparse
import gc
import importlib
import math
import os
import re
import signal
import sys
from collections.abc import Callable, Sequence
from pathlib import Path
from typing import Any, NoReturn

import numpy as np

from pelagrin_cli import __version__
from pelagrin_cli.errors import USAGE, CliError
from pelagrin_cli.backtrack_command import add_backtrack_command
from pelagrin_cli.field_flags import in_flags
from pelagrin_cli.map_hints import uneven_cells_warning, west_sign_hint
from pelagrin_cli.forcing_flags import add_forcing_options, add_perturbation_options
from pelagrin_cli.observed_flags import add_observed_options
from pelagrin_cli.score_command import add_score_command
from pelagrin_cli.physical_flags import add_oil_options, add_physical_options
from pelagrin_cli.signals import Interrupted, stop_on_signals
from pelagrin_cli.stranding_flag import add_stranding_option
from pelagrin_spill.runs.ensemble_plan import DEFAULT_RUNS, check_ensemble_fits
from pelagrin_spill.model.example_spill import tells_no_scenario, with_example_spill
from pelagrin_spill.io.map_file import write_map
from pelagrin_spill.maps.coastline import MAX_CELLS_PER_AXIS
from pelagrin_spill.io.all_or_nothing import (
    check_file_writable,
    check_folder_could_be_made,
    output_file,
    remove_stale_partials,
)
from pelagrin_spill.runs.plan import check_run_fits
from pelagrin_spill.runs.size import RunSize
from pelagrin_cli.field_flags import FLAG_OF_FIELD
from pelagrin_spill.model.largest_values import OUTPUT_LIMIT
from pelagrin_spill.runs.stored_steps import size_text
from pelagrin_spill.model.scenario_options import (
    DEFAULT_SEED,
    DEFAULT_STEPS,
    DEFAULTS,
    ScenarioOptions,
    scenario_from_options,
)
from pelagrin_spill.model.largest_values import INT32_MAX, OUTPUT_LIMIT
from pelagrin_spill.model.simulation import Scenario

OLDER_FILES_SHOWN = 8


# A word that starts like a negative number: argparse reads "-5h" (unlike "-5") as an unknown option.
_NEGATIVE_START = re.compile(r"^-\.?\d")


class _Parser(argparse.ArgumentParser):
    """argparse prints the whole usage before an error; one line is clearer.

    Prefixes of options are not taken for the options: ``--oil 50`` must not
    quietly become ``--oil-volume 50`` where there is no ``--oil``.
    """

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        kwargs.setdefault("allow_abbrev", False)
        super().__init__(*args, **kwargs)

    def error(self, message: str) -> NoReturn:
        self.exit(USAGE, f"{self.prog}: error: {message} (see {self.prog} --help)\n")

    def parse_known_args(self, args=None, namespace=None):
        return super().parse_known_args(self._values_attached(args), namespace)

    def _values_attached(self, args: Sequence[str] | None) -> list[str] | None:
        """``--duration -5h`` as ``--duration=-5h``, so that the value's own check explains what is wrong.

        Only for options of one value, where the next word can be nothing but that value.
        """
        if args is None:
            return None
        words = list(args)
        for index in range(len(words) - 1, 0, -1):
            action = self._option_string_actions.get(words[index - 1])
            if action is not None and action.nargs is None and _NEGATIVE_START.match(words[index]):
                words[index - 1 : index + 1] = [f"{words[index - 1]}={words[index]}"]
        return words


class _NoGifInEnsembles(argparse.Action):
    """`--gif` on an ensemble, which `run` has: says in one line why there is none, instead of "unrecognized"."""

    def __call__(
        self,
        parser: argparse.ArgumentParser,
        namespace: argparse.Namespace,
        values: Any,
        option_string: str | None = None,
    ) -> NoReturn:
        parser.error(
            f"{option_string}: an ensemble draws no GIF, only the probability map; to see one member run, "
            "use pelagrin run --gif with its --seed"
        )


def _number(kind: type, check: Callable[[float], bool], wanted: str) -> Callable[[str], float]:
    def convert(text: str):
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not {wanted}") from None
        if not check(value):
            raise argparse.ArgumentTypeError(f"{text!r} is not {wanted}")
        return value

    return convert


def _int32(low: int) -> Callable[[int], bool]:
    return lambda value: low <= value <= INT32_MAX


finite = _number(float, math.isfinite, "a finite number")
positive = _number(float, lambda v: math.isfinite(v) and v > 0, "a positive number")
non_negative = _number(float, lambda v: math.isfinite(v) and v >= 0, "a number >= 0")
count = _number(int, _int32(1), f"a whole number in [1, {INT32_MAX}]")
amount = _number(int, _int32(0), f"a whole number in [0, {INT32_MAX}]")
seed = _number(int, _int32(0), f"a seed in [0, {INT32_MAX}]")


def _size(text: str) -> tuple[int, int]:
    from pelagrin_spill.maps.coastline import parse_size

    try:
        return parse_size(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _cell_size(text: str) -> float:
    from pelagrin_spill.maps.coastline import parse_cell_size

    try:
        return parse_cell_size(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _scenario_options(parser: argparse.ArgumentParser, default_out: str) -> None:
    parser.add_argument("--map", type=Path, metavar="FILE", help="map file (default: the map installed with pelagrin)")
    parser.add_argument("--steps", type=count, metavar="N", help=f"steps to run ({DEFAULT_STEPS})")
    parser.add_argument("--seed", type=seed, default=DEFAULT_SEED, metavar="S", help="random seed (%(default)s)")
    # The raw parameters default to None so that mixing them with physical units can be told apart.
    physics = parser.add_argument_group(
        "simulator parameters, in its own units: cells and time units (defaults of the class pelagrin.pelagrin)"
    )
    physics.add_argument("--dt", type=positive, help=f"time step, time units ({DEFAULTS.dt})")
    physics.add_argument("--kw", type=finite, help=f"wind coefficient ({DEFAULTS.kw})")
    physics.add_argument("--kc", type=finite, help=f"current coefficient ({DEFAULTS.kc})")
    physics.add_argument("--gamma", type=non_negative, help=f"random-walk amplitude, cells ({DEFAULTS.gamma})")
    physics.add_argument(
        "--flow", type=non_negative, help=f"emission per source and step, particles ({DEFAULTS.flow})"
    )
    physics.add_argument(
        "--number-of-sources",
        "--sources",
        dest="number_of_sources",
        type=count,
        metavar="N",
        help=f"source cells, drawn on the sea from the seed ({DEFAULTS.number_of_sources})",
    )
    physics.add_argument(
        "--max-contamination-value",
        "--cap",
        dest="max_contamination_value",
        type=count,
        metavar="N",
        help=f"particles a cell holds at most ({DEFAULTS.max_contamination_value}; in physical units the oil's "
        "volume sets it, see --oil-volume, and without one no cell fills up)",
    )
    physics.add_argument(
        "--source-fuel",
        "--fuel",
        dest="source_fuel",
        type=amount,
        default=DEFAULTS.source_fuel,
        metavar="N",
        help="particles all sources emit together (%(default)s)",
    )
    physics.add_argument("--triangular", action="store_true", help="triangular current field instead of vortices")
    physics.add_argument(
        "--wind",
        nargs=2,
        type=finite,
        metavar=("WX", "WY"),
        help="wind towards east (x) and north (y), cells per time unit (default: drawn from the seed)",
    )
    physics.add_argument(
        "--source",
        nargs=2,
        type=amount,
        action="append",
        metavar=("X", "Y"),
        help="a source at cell X, Y (x from the west, y from the south); repeat for more "
        "(default: drawn from the seed)",
    )
    add_physical_options(parser)
    add_forcing_options(parser)
    parser.add_argument(
        "--out", type=Path, default=Path(default_out), metavar="DIR", help="output directory (%(default)s)"
    )
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    parser.add_argument(
        FLAG_OF_FIELD["allow_large_output"],
        dest="allow_large_output",
        action="store_true",
        help=f"write the results even if they would need more than {size_text(OUTPUT_LIMIT)} of memory to load",
    )


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog="pelagrin", description="Oil-spill drift on a grid map: make maps, run spills, run ensembles."
    )
    parser.add_argument("--version", action="version", version=f"pelagrin {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    rasterise = commands.add_parser(
        "map",
        help="rasterise a real coastline into a map file",
        description="Rasterise a coastline (global-land-mask data) into a map file of square cells on a projected "
        "plane: one line per column along the plane's x axis (west to east), one value per row along its y axis "
        "(south to north), 1 = sea, 0 = land; then the CRS, the grid's origin, the cell size and the land-mask "
        "source as comment lines, which the simulator skips. A LON_MIN east of LON_MAX crosses the date line.",
    )
    rasterise.add_argument(
        "--bbox",
        nargs=4,
        type=finite,
        required=True,
        metavar=("LAT_MIN", "LAT_MAX", "LON_MIN", "LON_MAX"),
        help="box in degrees (latitude north, longitude east)",
    )
    cells = rasterise.add_mutually_exclusive_group(required=True)
    cells.add_argument(
        "--cell-size",
        type=_cell_size,
        metavar="LENGTH",
        help="side of the square cells, e.g. 2km or 500m",
    )
    cells.add_argument(
        "--size",
        type=_size,
        metavar="COLSxROWS",
        help="at most this many cells west to east x south to north, e.g. 150x100, which sets the square "
        f"cell size; at most {MAX_CELLS_PER_AXIS} each way (the largest map needs about 300 MB of memory)",
    )
    rasterise.add_argument(
        "--crs",
        metavar="CRS",
        help="projected CRS of the grid, e.g. EPSG:3413 (Arctic) or EPSG:32616 (a UTM zone) "
        "(default: a stereographic plane centred on the box)",
    )
    rasterise.add_argument("-o", "--output", type=Path, required=True, metavar="FILE", help="map file to write")
    rasterise.set_defaults(handler=_map_command)

    run = commands.add_parser(
        "run",
        help="run one spill and draw it",
        description="Run one spill and write density.png, run.npz (and run.gif) to the output directory. "
        "Given no map and no option of the scenario but --steps/--duration, --seed and --fuel, it runs the "
        "example spill: three days of 5000 m3 of Brent crude at the Deepwater Horizon site on the default map, "
        f"under the example currents and winds shipped with pelagrin; {FLAG_OF_FIELD['cell_units']} runs in cell units instead.",
    )
    _scenario_options(run, "pelagrin-out/run")
    run.add_argument(
        FLAG_OF_FIELD["cell_units"],
        dest="cell_units",
        action="store_true",
        help="run the simulator's own scenario in cells and time units (sources and wind drawn from the seed) "
        "instead of the example spill that a run given no scenario is; the simulator's options imply it",
    )
    add_oil_options(run)
    run.add_argument("--gif", action="store_true", help="also write an animated GIF of the run")
    run.add_argument(
        "--trajectories",
        action="store_true",
        help="also write trajectories.nc: every particle's track at the stored steps (CF trajectory file)",
    )
    run.add_argument(
        FLAG_OF_FIELD["save_every"],
        dest="save_every",
        type=count,
        default=1,
        metavar="N",
        help="store the density of every N-th step and of the last one in run.npz (%(default)s)",
    )
    add_stranding_option(run)
    add_observed_options(run)
    run.add_argument("--html", action="store_true",
                     help="also write forecast.html: the oil through time with a slider, its budget and the run's "
                     "parameters, in one page that opens offline")
    run.set_defaults(handler=_run_command)

    many = commands.add_parser(
        "ensemble",
        help="many runs merged into a probability map",
        description="Run the scenario with seeds S, S+1, ... and map the share of runs that oiled each cell.",
    )
    _scenario_options(many, "pelagrin-out/ensemble")
    many.add_argument("--runs", type=count, default=DEFAULT_RUNS, metavar="K", help="number of runs (%(default)s)")
    many.add_argument(
        "--workers",
        type=count,
        metavar="N",
        help="runs at once: threads, or processes for a scenario with forcing or a release, whose steps hold "
        "Python's lock (default: one per core this process may use)",
    )
    many.add_argument("--any-time", action="store_true", help="count oil at any step, not only at the end")
    many.add_argument("--scheduler", metavar="ADDRESS", help="run on this Dask scheduler instead of local threads")
    add_perturbation_options(many)
    add_observed_options(many)
    add_oil_options(many)
    add_stranding_option(many)
    many.add_argument(
        "--gif",
        nargs=0,
        action=_NoGifInEnsembles,
        help=argparse.SUPPRESS,
        default=argparse.SUPPRESS,
    )
    many.set_defaults(handler=_ensemble_command)
    add_score_command(commands, _scenario_options)
    add_backtrack_command(commands, _scenario_options)
    return parser


def scenario_from_args(
    args: argparse.Namespace, check_size: Callable[[RunSize], None] | None = None
) -> Scenario:
    """The scenario a run or ensemble command line describes; CliError for what does not fit the map.

    A run told nothing of its scenario is the example spill (pelagrin_spill.model.example_spill).
    ``check_size`` refuses, from the run's size alone, what would not fit, before the physics is worked out.
    """
    options = ScenarioOptions.of(args)
    if args.command == "run" and tells_no_scenario(options):
        options = with_example_spill(options)
    return scenario_from_options(options, check_size=check_size)


def _announce(command: str, scenario: Scenario) -> None:
    cols, rows = scenario.grid.shape
    sea = int((scenario.grid == 1).sum())
    print(
        f"pelagrin {command}: {scenario.map_name} ({cols} x {rows} cells, {sea} sea), "
        f"{scenario.steps} steps, seed {scenario.seed}",
        flush=True,
    )
    if scenario.physical is not None and scenario.georeference is not None:
        warning = uneven_cells_warning(scenario.georeference, scenario.map_name)
        if warning is not None:
            print(f"warning: {warning}", flush=True)
    if scenario.forcing is not None:
        print(f"forcing: {scenario.forcing.announce()}", flush=True)


def _map_command(args: argparse.Namespace) -> int:
    from pelagrin_spill.maps.projection import LonLatBox, checked_crs
    from pelagrin_spill.maps.coastline import describe, projected_grid, rasterise_projected

    box = LonLatBox.from_bbox(*args.bbox)
    crs = None if args.crs is None else checked_crs(args.crs)
    check_file_writable(args.output)
    try:
        georef = projected_grid(box, crs, args.cell_size, args.size)
    except CliError as error:
        raise CliError(f"{in_flags(error)}{west_sign_hint(*args.bbox)}", error.exit_code) from None
    cols, rows = georef.cols, georef.rows
    grid = rasterise_projected(georef)
    if not (grid == 1).any():
        raise CliError(
            f"the box {' '.join(f'{v:g}' for v in args.bbox)} holds no sea at {cols}x{rows} cells"
            + west_sign_hint(*args.bbox)
        )
    _remove_leftovers(args.output.parent)
    with output_file(args.output) as path:
        write_map(path, grid, georef)
    report = describe(georef, grid)
    print(
        f"wrote {args.output}: {cols} x {rows} square cells of {report.cell_km_x:.3g} km, "
        f"{100 * report.sea_share:.0f}% sea, on {georef.crs_name} "
        f"(scale within {100 * georef.max_scale_error:.2g}% over the map)"
    )
    print(f"run a spill on it: pelagrin run --map {args.output}")
    return 0


def _run_command(args: argparse.Namespace) -> int:
    check_folder_could_be_made(args.out)
    scenario = scenario_from_args(
        args,
        lambda size: check_run_fits(size, args.save_every, args.gif, args.allow_large_output, args.trajectories),
    )
    _announce("run", scenario)
    _remove_leftovers(args.out)
    # Imported once the options are known to be sound: drawing needs matplotlib, which takes half a second.
    from pelagrin_spill.io.geotiff import DENSITY_TIF
    from pelagrin_spill.pictures.budget import BUDGET_PNG
    from pelagrin_spill.runs.with_files import DENSITY_PNG, RUN_GIF, RUN_NC, RUN_NPZ, run_into_folder

    _loaded_for_the_run(args, "pelagrin_spill.io.netcdf", "pelagrin_spill.pictures.run_pictures", "pelagrin_spill.pictures.map_view",
                        "pelagrin_spill.pictures.budget")
    summary = run_into_folder(
        scenario,
        args.out,
        gif=args.gif,
        progress=False if args.quiet else None,
        save_every=args.save_every,
        allow_large_output=args.allow_large_output,
        command=args.command_line,
        trajectories=args.trajectories,
    )
    for line in summary.lines():
        print(line)
    budget = [args.out / BUDGET_PNG] if scenario.physical is not None and scenario.physical.spilled else []
    pictures = [args.out / DENSITY_PNG] + budget + ([args.out / RUN_GIF] if args.gif else [])
    print("pictures:            " + ", ".join(str(p) for p in pictures))
    print(f"density by step:     {args.out / RUN_NPZ}")
    print(f"CF-NetCDF:           {args.out / RUN_NC}")
    if scenario.georeference is not None:
        print(f"GeoTIFF:             {args.out / DENSITY_TIF}")
    if args.trajectories:
        print(f"trajectories:        {args.out / 'trajectories.nc'}")
    if args.html:
        from pelagrin_spill.pictures.forecast_page import FORECAST_HTML, write_forecast_page

        page = write_forecast_page(args.out, args.out / FORECAST_HTML, outline=getattr(args, "outline", None),
                                   outline_crs=getattr(args, "outline_crs", None))
        print(f"page:                {page}")
    _print_files_and_notes(args.out, summary)
    return 0


def _ensemble_command(args: argparse.Namespace) -> int:
    check_folder_could_be_made(args.out)
    from pelagrin_spill.runs.executors import default_workers

    workers = args.workers or default_workers(args.runs)
    scenario = scenario_from_args(
        args,
        lambda size: check_ensemble_fits(size, args.runs, None if args.scheduler else workers, args.allow_large_output),
    )
    _announce("ensemble", scenario)
    _remove_leftovers(args.out)
    from pelagrin_spill.runs.ensemble import ENSEMBLE_NC, ENSEMBLE_NPZ, PROBABILITY_PNG, ensemble
    from pelagrin_spill.io.geotiff import PROBABILITY_TIF

    _loaded_for_the_run(args, "pelagrin_spill.io.netcdf", "pelagrin_spill.pictures.run_pictures")
    summary = ensemble(
        scenario,
        args.runs,
        args.out,
        workers=workers,
        any_time=args.any_time,
        scheduler=args.scheduler,
        progress=False if args.quiet else None,
        allow_large_output=args.allow_large_output,
        command=args.command_line,
    )
    for line in summary.lines():
        print(line)
    print(f"picture:             {args.out / PROBABILITY_PNG}")
    print(f"probabilities:       {args.out / ENSEMBLE_NPZ}")
    print(f"CF-NetCDF:           {args.out / ENSEMBLE_NC}")
    if scenario.georeference is not None:
        print(f"GeoTIFF:             {args.out / PROBABILITY_TIF}")
    _print_files_and_notes(args.out, summary)
    return 0


def _remove_leftovers(out: Path) -> None:
    """Removes, and names in one line, the unfinished files that commands killed outright left in ``out``."""
    removed = remove_stale_partials(out)
    if removed:
        print(f"removed {len(removed)} unfinished files that killed commands left in {out}: {_some(removed)}",
              flush=True)  # fmt: skip


def _some(names: Sequence[str]) -> str:
    shown = ", ".join(names[:OLDER_FILES_SHOWN])
    more = len(names) - OLDER_FILES_SHOWN
    return shown + (f" and {more} more" if more > 0 else "")


def _print_files_and_notes(out: Path, summary) -> None:
    """The manifest, the older files beside the results, and the simulator's notices."""
    from pelagrin_spill.io.manifest import MANIFEST

    print(f"manifest:            {out / MANIFEST} (this run's files, their sizes and hashes)")
    if summary.older_files:
        older = _some(summary.older_files)
        print(f"not from this run:   {older} (older files in {out}; the manifest lists this run's)")
    for index, note in enumerate(summary.native_notes):
        label = "simulator notices:" if index == 0 else ""
        print(f"{label:<21}{note}")


def _loaded_for_the_run(args: argparse.Namespace, *modules: str) -> None:
    """Imports what the run will write and draw with, then lets the garbage collector run again.

    Run as the command, the collector is paused from the start (see ``main``):
    the imports make over a million objects and no garbage, and collecting as
    they come scanned them again and again (a tenth of a second of a
    one-particle run). Frozen, they are left out of every later collection.
    """
    if not args.as_command:
        return
    for module in modules:
        importlib.import_module(module)
    gc.freeze()
    gc.enable()


def main(argv: Sequence[str] | None = None) -> int:
    as_command = argv is None
    if as_command:
        stop_on_signals()
        gc.disable()  # until the run's modules are loaded: see _loaded_for_the_run
    words = sys.argv[1:] if argv is None else list(argv)
    args = build_parser().parse_args(words)
    args.command_line = ["pelagrin", *words]
    args.as_command = as_command
    try:
        return args.handler(args)
    except CliError as error:
        print(f"pelagrin {args.command}: error: {in_flags(error)}", file=sys.stderr)
        return error.exit_code
    except Interrupted as stopped:
        how = "" if stopped.signal_number == signal.SIGINT else f" by {stopped}"
        print(f"pelagrin {args.command}: interrupted{how}", file=sys.stderr)
        return stopped.exit_code
    except KeyboardInterrupt:
        print(f"pelagrin {args.command}: interrupted", file=sys.stderr)
        return 128 + signal.SIGINT
    except BrokenPipeError:
        # The reader of the output went away (``pelagrin run | head``): end quietly, as command-line tools do.
        # Anything still buffered would fail again as the interpreter ends, so standard output goes nowhere.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 128 + signal.SIGPIPE
    except OSError as error:
        # Disk full, permissions and the like while writing results.
        where = f" ({error.filename})" if error.filename else ""
        print(f"pelagrin {args.command}: error: {error.strerror or error}{where}", file=sys.stderr)
        return 1
    finally:
        if as_command:
            # Run as the command, the process ends next. Its last garbage
            # collections over Dask's and matplotlib's many objects take a
            # second or more on a busy machine, so Ctrl-C would seem ignored;
            # nothing is left to collect that matters, so they are skipped.
            gc.freeze()


if __name__ == "__main__":
    sys.exit(main())
