"""A run in physical units from its options, and spill points in latitude and longitude.

Either a run is described in the simulator's own units (``--dt``, ``--kw``,
``--gamma``, ``--flow``, ``--wind WX WY`` in cells) or in physical ones
(``--time-step``, ``--diffusivity``, ``--windage``, ``--wind-speed`` ...).
Any physical option switches the run to physical units; the raw options it
replaces may then not be given too, since the two would disagree. Physical
units need a georeferenced map, which gives the cell sizes in metres.
"""

from __future__ import annotations

import math
from datetime import timedelta
from typing import Any
import numpy as np

from pelagrin_spill.errors import USAGE, PelagrinError
from pelagrin_spill.georef import Georeference
from pelagrin_spill.projected_grid import ProjectedGrid
from pelagrin_spill.mapfile import SEA
from pelagrin_spill.largest_values import current_too_fast
from pelagrin_spill.oil_cap import DEFAULT_MAX_THICKNESS_M, OilCap, unreachable_cap
from pelagrin_spill.oil_spill import OIL_FLAGS, OilRelease, oil_release
from pelagrin_spill.physical import (
    DEFAULT_DIFFUSIVITY,
    DEFAULT_RATE,
    DEFAULT_TIME_STEP_S,
    DEFAULT_WINDAGE,
    Clock,
    PhysicalSetup,
    ground_cell_size,
)
from pelagrin_spill.largest_values import INT32_MAX
from pelagrin_spill.simulation import Parameters
from pelagrin_spill.units import DEFAULT_START, steps_for, wind_towards

# A latitude-longitude map whose cells are further from square, or whose east-west size changes more
# from its south to its north edge, gets a warning in physical runs.
UNEVEN_CELLS = 0.01

# Physical option (argparse dest) -> its flag.
PHYSICAL_FLAGS = {
    "time_step": "--time-step",
    "duration": "--duration",
    "start": "--start",
    "diffusivity": "--diffusivity",
    "windage": "--windage",
    "wind_speed": "--wind-speed",
    "wind_from": "--wind-from",
    "current": "--current",
    "rate": "--rate",
    "release_duration": "--release-duration",
    "oil_volume": "--oil-volume",
    "particle_volume": "--particle-volume",
    "max_thickness": "--max-thickness",
    # Forcing from files and its perturbations are in physical units too (pelagrin_spill.forcing.options).
    "currents": "--currents",
    "winds": "--winds",
    "stokes": "--stokes",
    "forcing_every": "--forcing-every",
    "perturb_wind": "--perturb-wind",
    "perturb_currents": "--perturb-currents",
    # Oil seen or reported is placed on the ground (pelagrin_spill.observed_releases).
    "outline": "--outline",
    "schedule": "--schedule",
    # A named oil is weathered, which needs the sea's area and time (pelagrin_spill.oil_spill).
    **OIL_FLAGS,
}
# Raw option (dest) -> (its flag, what to give instead in physical units).
RAW_REPLACED_BY = {
    "dt": ("--dt", "--time-step"),
    "kw": ("--kw", "--windage"),
    "kc": ("--kc", "--current (in m/s, taken as it is)"),
    "gamma": ("--gamma", "--diffusivity"),
    "flow": ("--flow", "--rate"),
    "wind": ("--wind", "--wind-speed and --wind-from"),
    "triangular": ("--triangular", "--current"),
}


def uses_physical_units(args: Any) -> bool:
    return any(getattr(args, dest, None) is not None for dest in PHYSICAL_FLAGS)


def physical_setup(
    args: Any, georef: Georeference | ProjectedGrid | None, map_label: str
) -> PhysicalSetup | None:
    """The physics of a run given in physical units, or None for a run in the simulator's units."""
    if not uses_physical_units(args):
        return None
    given = [flag for dest, flag in PHYSICAL_FLAGS.items() if getattr(args, dest, None) is not None]
    for dest, (flag, instead) in RAW_REPLACED_BY.items():
        if getattr(args, dest) not in (None, False):
            raise PelagrinError(
                f"{flag} is in the simulator's units and cannot be mixed with {given[0]}: give {instead} instead",
                USAGE,
            )
    if georef is None:
        raise PelagrinError(
            f"{given[0]} needs a georeferenced map, and {map_label} has none "
            "(make one with pelagrin map, or use the simulator's units)",
            USAGE,
        )
    if (args.wind_speed is None) != (args.wind_from is None):
        raise PelagrinError("--wind-speed and --wind-from go together: give both, or neither for calm", USAGE)
    wind = (0.0, 0.0) if args.wind_speed is None else wind_towards(args.wind_speed, args.wind_from)
    unreal = None if args.current is None else current_too_fast(*args.current)
    if unreal is not None:
        raise PelagrinError(f"--current {args.current[0]:g} {args.current[1]:g}: {unreal}", USAGE)
    spilled = oil_release(args)
    return PhysicalSetup(
        oil=_oil(args, spilled),
        spilled=spilled,
        clock=Clock(
            start=DEFAULT_START if args.start is None else args.start,
            time_step_s=DEFAULT_TIME_STEP_S if args.time_step is None else args.time_step,
        ),
        diffusivity=DEFAULT_DIFFUSIVITY if args.diffusivity is None else args.diffusivity,
        windage=DEFAULT_WINDAGE if args.windage is None else args.windage,
        wind=wind,
        current=(0.0, 0.0) if args.current is None else (args.current[0], args.current[1]),
        rate=DEFAULT_RATE if args.rate is None else args.rate,
    )


def _oil(args: Any, spilled: OilRelease | None) -> OilCap | None:
    """The oil each particle carries, from --oil-volume, --particle-volume or a named oil's amount, or None."""
    if args.oil_volume is not None and args.particle_volume is not None:
        raise PelagrinError("--oil-volume and --particle-volume both give the oil: give one", USAGE)
    volume = args.oil_volume if spilled is None else spilled.volume_m3
    if volume is None and args.particle_volume is None:
        if args.max_thickness is not None:
            raise PelagrinError("--max-thickness needs the oil: give --oil-volume or --particle-volume", USAGE)
        return None
    if args.max_contamination_value is not None:
        raise PelagrinError("--cap and the oil's volume both set the cap: leave out --cap", USAGE)
    thickness = DEFAULT_MAX_THICKNESS_M if args.max_thickness is None else args.max_thickness / 1000.0
    if args.particle_volume is not None:
        return OilCap(args.particle_volume, thickness)
    # Every particle carries oil: the one placed on each source at the start too.
    return OilCap(volume / particles_released(args), thickness)


def particles_released(args: Any) -> int:
    """Every particle a run releases, among which its oil is shared: one placed on each source at the start, and the fuel."""
    given = len(args.spill or ()) + len(args.source or ())
    sources = args.number_of_sources or given or Parameters().number_of_sources
    return int(sources + args.source_fuel)


def physical_cap(
    physical: PhysicalSetup, georef: Georeference | ProjectedGrid, sources: np.ndarray | None, number: int, fuel: int
) -> int:
    """The cap of a physical run without --cap: from the oil's volume, or one no cell can reach."""
    if physical.oil is None:
        return unreachable_cap(number, fuel)
    width, height = ground_cell_size(georef, sources)
    return physical.oil.particles_per_cell(width * height)


def uneven_cells_warning(georef: Georeference | ProjectedGrid, map_label: str) -> str | None:
    """One line for a latitude-longitude map whose cells are not even squares, naming the command for one that is."""
    if not isinstance(georef, Georeference):
        return None
    box = georef.box
    off_square = abs(georef.cell_width_m / georef.cell_height_m - 1.0)
    # East-west size at the box's edge nearest the pole over the one nearest the equator.
    widths = sorted(math.cos(math.radians(lat)) for lat in (box.lat_min, box.lat_max))
    spread = 1.0 - widths[0] / widths[1] if widths[1] > 0 else 1.0
    if off_square <= UNEVEN_CELLS and spread <= UNEVEN_CELLS:
        return None
    size_km = max(georef.cell_height_m / 1000.0, 0.001)
    return (
        f"{map_label} has latitude-longitude cells {100 * off_square:.1f}% off square at its middle and "
        f"{100 * spread:.1f}% narrower at one edge than the other, so distances east-west are off by up to "
        f"that much; a map of square cells: pelagrin map --bbox {box.lat_min:g} {box.lat_max:g} "
        f"{box.lon_min:g} {box.lon_max:g} --cell-size {size_km:.3g}km -o FILE"
    )


def steps_to_run(args: Any, physical: PhysicalSetup | None, default: int) -> int:
    """``--steps``, or ``--duration`` divided by the time step, rounded up."""
    if args.duration is None:
        steps = default if args.steps is None else args.steps
    elif args.steps is not None:
        raise PelagrinError("--steps and --duration both set the length of the run: give one", USAGE)
    else:
        assert physical is not None  # --duration is a physical option
        steps = steps_for(args.duration, physical.clock.time_step_s)
        if steps > INT32_MAX:
            raise PelagrinError(f"--duration is {steps} time steps, more than the {INT32_MAX} a run can take", USAGE)
    if physical is not None:
        _check_ends_in_the_calendar(physical.clock, steps)
    return steps


def _check_ends_in_the_calendar(clock: Any, steps: int) -> None:
    """Every time the files and pictures name must be a date of the years 1 to 9999."""
    try:
        clock.start + timedelta(seconds=steps * clock.time_step_s)
    except OverflowError:
        raise PelagrinError(
            f"a run from {clock.start:%Y-%m-%d %H:%M} of {steps} steps of {clock.time_step_s:g} s would end after "
            "the year 9999: start earlier or run for less time",
            USAGE,
        ) from None


def spill_cells(
    spills: list[list[float]], georef: Georeference | ProjectedGrid | None, grid: np.ndarray, map_label: str
) -> np.ndarray:
    """Source cells, int32 (2, n), for spill points given in degrees."""
    if georef is None:
        raise PelagrinError(
            f"--spill needs a georeferenced map, and {map_label} has none: give the cell with --source X Y", USAGE
        )
    cells = []
    for lat, lon in spills:
        try:
            x, y = georef.source_cell(lat, lon)
        except ValueError as error:
            raise PelagrinError(f"--spill {lat:g} {lon:g}: {error}{_likely_fix(georef, lat, lon)}", USAGE) from None
        if grid[x, y] != SEA:
            raise PelagrinError(f"--spill {lat:g} {lon:g} falls on land; {_nearest_sea(georef, grid, x, y)}", USAGE)
        cells.append((x, y))
    return np.array(cells, dtype=np.int32).T


def _likely_fix(georef: Georeference | ProjectedGrid, lat: float, lon: float) -> str:
    """For a point outside the map: the slip that would put it inside, as a hint; empty if none does."""

    def lat_rule(value: float) -> str:
        return "south latitudes are negative" if value < 0 else "north latitudes are positive"

    def lon_rule(value: float) -> str:
        return "west longitudes are negative" if value < 0 else "east longitudes are positive"

    slips = (
        (lat, -lon, lon_rule(-lon)),
        (-lat, lon, lat_rule(-lat)),
        (-lat, -lon, f"{lat_rule(-lat)}, {lon_rule(-lon)}"),
        (lon, lat, "the latitude comes first"),
    )
    for fixed_lat, fixed_lon, reason in slips:
        if (fixed_lat, fixed_lon) != (lat, lon) and abs(fixed_lat) <= 90 and georef.contains(fixed_lat, fixed_lon):
            return f"; did you mean --spill {fixed_lat:g} {fixed_lon:g}? ({reason})"
    return ""


def _nearest_sea(georef: Georeference | ProjectedGrid, grid: np.ndarray, x: int, y: int) -> str:
    sea_x, sea_y = np.nonzero(grid == SEA)
    metres = np.hypot((sea_x - x) * georef.cell_width_m, (sea_y - y) * georef.cell_height_m)
    nearest = int(np.argmin(metres))
    lon, lat = georef.lonlat_of(np.array([[sea_x[nearest]], [sea_y[nearest]]], dtype=np.float64))
    return (
        f"the nearest sea is {metres[nearest] / 1000:.1f} km away: --spill {float(lat[0]):.4f} {float(lon[0]):.4f}"
    )
