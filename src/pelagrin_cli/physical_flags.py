"""The command's options in physical units (their parsing and help); what they mean is pelagrin_spill's.

Either a run is described in the simulator's own units (``--dt``, ``--kw``,
``--gamma``, ``--flow``, ``--wind WX WY`` in cells) or in physical ones
(``--time-step``, ``--diffusivity``, ``--windage``, ``--wind-speed`` ...);
``pelagrin_spill.model.physical_options`` tells the two apart and checks them.
"""

from __future__ import annotations

import argparse
import math
from collections.abc import Callable

from pelagrin_spill.model.largest_values import LARGEST_SPILL_M3, LARGEST_WIND_M_S, beyond_largest_spill
from pelagrin_spill.oil.cell_cap import DEFAULT_MAX_THICKNESS_M
from pelagrin_spill.oil.spilled import DEFAULT_WATER_TEMPERATURE_C, parse_mass, parse_volume
from pelagrin_spill.model.physical import DEFAULT_DIFFUSIVITY, DEFAULT_RATE, DEFAULT_TIME_STEP_S, DEFAULT_WINDAGE
from pelagrin_spill.model.units import THICKNESS_MM_UNITS, DEFAULT_START, parse_duration, parse_start, parse_thickness


def _checked(parse: Callable[[str], float], check: Callable[[float], bool], wanted: str) -> Callable[[str], float]:
    def convert(text: str) -> float:
        try:
            value = parse(text)
        except ValueError as error:
            raise argparse.ArgumentTypeError(str(error)) from None
        if not check(value):
            raise argparse.ArgumentTypeError(f"{text!r} is not {wanted}")
        return value

    return convert


def _finite_number(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise ValueError(f"{text!r} is not a number") from None
    if not math.isfinite(value):
        raise ValueError(f"{text!r} is not a finite number")
    return value


_duration = _checked(parse_duration, lambda v: True, "a duration")
# With dt in seconds a source emits once its account exceeds 1 / dt particles:
# under a second that would hold the first particles back for several steps.
_time_step = _checked(parse_duration, lambda v: v >= 1.0, "a time step of a second or more")
_non_negative = _checked(_finite_number, lambda v: v >= 0, "a number >= 0")
_positive = _checked(_finite_number, lambda v: v > 0, "a number > 0")
_wind_speed = _checked(
    _finite_number, lambda v: 0 <= v <= LARGEST_WIND_M_S, f"a wind speed from 0 to {LARGEST_WIND_M_S:g} m/s"
)


def _spill_volume(text: str) -> float:
    value = _positive(text)
    if value > LARGEST_SPILL_M3:
        raise argparse.ArgumentTypeError(beyond_largest_spill(text, f"{LARGEST_SPILL_M3:.3g} m^3"))
    return value


_share = _checked(_finite_number, lambda v: 0 <= v <= 1, "a share between 0 and 1 (0.03 is 3%)")
# A spill that releases nothing leaves only the one particle placed on each source: never what was meant.
_rate = _checked(_finite_number, lambda v: v > 0, "a rate above 0 (a rate of 0 would release no oil)")
_degrees = _checked(_finite_number, lambda v: 0 <= v <= 360, "a direction in degrees from 0 to 360")
_latitude_or_longitude = _checked(_finite_number, lambda v: -180 <= v <= 180, "a latitude or longitude in degrees")


def add_physical_options(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group(
        "physical units (need a georeferenced map, such as the default one)",
        "Any of these but --spill switches the run to physical units: seconds, metres, m/s, "
        "x east and y north; the simulator's --dt, --kw, --kc, --gamma, --flow, --wind and --triangular "
        "are then refused. On a map of square cells (pelagrin map) velocities are turned and scaled cell by "
        "cell; on a latitude-longitude map the cell sizes are taken at its middle latitude.",
    )
    add_spill_option(group)
    group.add_argument(
        "--time-step",
        type=_time_step,
        metavar="DURATION",
        help=f"model time per step, e.g. 15min, 1h, 90s (default {DEFAULT_TIME_STEP_S / 60:g}min)",
    )
    group.add_argument(
        "--duration",
        type=_duration,
        metavar="DURATION",
        help="model time to run, e.g. 48h, 2d, 1h30min; the steps are rounded up (instead of --steps)",
    )
    group.add_argument(
        "--start",
        type=_checked(parse_start, lambda v: True, "a date"),
        metavar="ISO",
        help=f"start time in UTC, e.g. 2010-04-20T22:00 (default {DEFAULT_START.isoformat()}, "
        "a fixed date so that the same options give the same files)",
    )
    group.add_argument(
        "--diffusivity",
        type=_non_negative,
        metavar="M2/S",
        help=f"horizontal diffusivity in m^2/s, sets the random walk (default {DEFAULT_DIFFUSIVITY:g})",
    )
    group.add_argument(
        "--windage",
        type=_share,
        metavar="SHARE",
        help=f"share of the wind speed the oil drifts with, e.g. 0.03 (default {DEFAULT_WINDAGE:g})",
    )
    group.add_argument(
        "--wind-speed",
        type=_wind_speed,
        metavar="M/S",
        help="wind speed in m/s, the same everywhere (default: calm); needs --wind-from",
    )
    group.add_argument(
        "--wind-from",
        type=_degrees,
        metavar="DEG",
        help="direction the wind blows FROM, degrees clockwise from north, as in a forecast: "
        "135 is a south-easterly that pushes oil to the north-west",
    )
    group.add_argument(
        "--current",
        nargs=2,
        type=_checked(_finite_number, lambda v: True, "a number"),
        metavar=("EAST", "NORTH"),
        help="water current in m/s towards east and north, the same in every cell (default: still water)",
    )
    group.add_argument(
        "--rate",
        type=_rate,
        metavar="PER_HOUR",
        help="particles each spill point releases per hour, until the fuel is spent; this sets how long the "
        f"release lasts (in cell units the emission's rate; default there {DEFAULT_RATE:g})",
    )
    group.add_argument(
        "--release-duration",
        type=_duration,
        metavar="DURATION",
        help="release the oil evenly over this long from --start, e.g. 10h, at the start of each step "
        "(default: all at once, at the spill points themselves)",
    )


    group.add_argument(
        "--oil-volume",
        type=_spill_volume,
        metavar="M3",
        help="oil all spill points release together, m^3; with --fuel it sets the oil each particle carries, "
        "and so the cap: the particles a cell holds in a layer --max-thickness thick "
        "(default: no volume, and no cap that shapes the spread)",
    )
    group.add_argument(
        "--particle-volume",
        type=_spill_volume,
        metavar="M3",
        help="oil each particle carries, m^3 (instead of --oil-volume)",
    )
    group.add_argument(
        "--max-thickness",
        type=_checked(lambda text: parse_thickness(text, THICKNESS_MM_UNITS), lambda v: v > 0, "a thickness above 0"),
        metavar="MM",
        help=f"the thickest layer of oil a cell holds, such as 1mm or 500um; a bare number is mm "
        f"(default {DEFAULT_MAX_THICKNESS_M * 1000:g}); "
        "needs --oil-volume or --particle-volume",
    )


def add_oil_options(parser: argparse.ArgumentParser) -> None:
    """A named oil, weathered as the run goes, and its budget (physical units only)."""
    from pelagrin_spill.oil.table import short_names

    group = parser.add_argument_group(
        "a named oil (physical units)",
        "Spill a named oil: every particle carries an even share of it, which evaporates, takes up water and "
        "disperses as the run goes; run.nc, the summary and budget.png then give the oil's budget. The amount "
        "also sets the cap, as --oil-volume does.",
    )
    always: Callable[[float], bool] = lambda v: True  # noqa: E731
    # flag, its type (None: text), metavar, help
    options: list[tuple[str, Callable[[str], float] | None, str, str]] = [
        ("--oil", None, "NAME", "the oil spilled: an ADIOS Oil Database id (EC02713), a record's name "
         f"or a unique part of it, or a short name: {', '.join(short_names())}; or a key of --oil-file"),
        ("--oil-file", None, "PATH", "an ADIOS Oil Database record (.json), or a CSV file of your own oils, in the "
         "columns of the oil table (see the "
         "README); --oil NAME picks one if it holds several"),
        ("--volume", _checked(parse_volume, always, "a volume"), "AMOUNT",
         "volume of the oil spilled, e.g. 500m3, 2000bbl, 800l (a bare number is in m^3)"),
        ("--mass", _checked(parse_mass, always, "a mass"), "AMOUNT",
         "mass of the oil spilled, e.g. 400t or 500kg (a bare number is in tonnes; instead of --volume)"),
        ("--water-temperature", _checked(_finite_number, always, "a number"), "C",
         f"sea surface temperature in degrees C, which sets the evaporation (default {DEFAULT_WATER_TEMPERATURE_C:g})"),
    ]
    for flag, kind, metavar, text in options:
        group.add_argument(flag, type=kind, metavar=metavar, help=text)


def add_spill_option(group) -> None:
    group.add_argument(
        "--spill",
        nargs=2,
        type=_latitude_or_longitude,
        action="append",
        metavar=("LAT", "LON"),
        help="a spill point in degrees north and east (south and west are negative); "
        "repeat for more (instead of --source); works in either units",
    )
