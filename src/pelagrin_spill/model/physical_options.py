"""A run in physical units from its options, and spill points in latitude and longitude.

Either a run is described in the simulator's own units (``dt``, ``kw``,
``gamma``, ``flow``, a wind in cells) or in physical ones
(``time_step``, ``diffusivity``, ``windage``, ``wind`` ...).
Any physical option switches the run to physical units; the raw options it
replaces may then not be given too, since the two would disagree. Physical
units need a georeferenced map, which gives the cell sizes in metres.
"""

from __future__ import annotations

from datetime import timedelta
from typing import Any
import numpy as np

from pelagrin_spill.errors import USAGE, PelagrinError
from pelagrin_spill.maps.georef import Georeference
from pelagrin_spill.maps.projected_grid import ProjectedGrid
from pelagrin_spill.io.map_file import SEA
from pelagrin_spill.model.largest_values import current_too_fast
from pelagrin_spill.oil.cell_cap import DEFAULT_MAX_THICKNESS_M, OilCap, unreachable_cap
from pelagrin_spill.oil.spilled import OIL_FIELDS, OilRelease, oil_release
from pelagrin_spill.model.physical import (
    DEFAULT_DIFFUSIVITY,
    DEFAULT_RATE,
    DEFAULT_TIME_STEP_S,
    DEFAULT_WINDAGE,
    Clock,
    PhysicalSetup,
    ground_cell_size,
)
from pelagrin_spill.model.largest_values import INT32_MAX
from pelagrin_spill.model.simulation import Parameters
from pelagrin_spill.model.units import DEFAULT_START, steps_for, wind_towards

# Physical option (ScenarioOptions field) -> the field that names it in messages.
PHYSICAL_FIELDS = {
    "time_step": "time_step",
    "duration": "duration",
    "start": "start",
    "diffusivity": "diffusivity",
    "windage": "windage",
    "wind_speed": "wind_speed",
    "wind_from": "wind_from",
    "current": "current",
    "rate": "rate",
    "release_duration": "release_duration",
    "oil_volume": "oil_volume",
    "particle_volume": "particle_volume",
    "max_thickness": "max_thickness",
    # Forcing from files and its perturbations are in physical units too (pelagrin_spill.forcing.options).
    "currents": "currents",
    "winds": "winds",
    "stokes": "stokes",
    "stokes_from_wind": "stokes_from_wind",
    "forcing_every": "forcing_every",
    "perturb_wind": "perturb_wind",
    "perturb_currents": "perturb_currents",
    # Oil seen or reported is placed on the ground (pelagrin_spill.observed.releases).
    "outline": "outline",
    "schedule": "schedule",
    # A named oil is weathered, which needs the sea's area and time (pelagrin_spill.oil.spilled).
    **OIL_FIELDS,
}
# Option in the simulator's own units (ScenarioOptions field) -> (the field naming it, what to give instead).
RAW_REPLACED_BY = {
    "dt": ("dt", "{time_step}"),
    "kw": ("kw", "{windage}"),
    "kc": ("kc", "{current} (in m/s, taken as it is)"),
    "gamma": ("gamma", "{diffusivity}"),
    "flow": ("flow", "{rate}"),
    "wind": ("wind_cells", "{wind_speed} and {wind_from}"),
    "triangular": ("triangular", "{current}"),
}


def uses_physical_units(args: Any) -> bool:
    return any(getattr(args, dest, None) is not None for dest in PHYSICAL_FIELDS)


def physical_setup(
    args: Any, georef: Georeference | ProjectedGrid | None, map_label: str
) -> PhysicalSetup | None:
    """The physics of a run given in physical units, or None for a run in the simulator's units."""
    if not uses_physical_units(args):
        return None
    given = [field for dest, field in PHYSICAL_FIELDS.items() if getattr(args, dest, None) is not None]
    for dest, (field, instead) in RAW_REPLACED_BY.items():
        if getattr(args, dest) not in (None, False):
            raise PelagrinError.about(
                "{" + field + "} is in the simulator's units and cannot be mixed with {" + given[0] + "}: give "
                + instead + " instead"
            )
    if georef is None:
        raise PelagrinError.about(
            "{" + given[0] + "} needs a georeferenced map, and {label} has none "
            "(make one with pelagrin map, or use the simulator's units)",
            label=map_label,
        )
    if (args.wind_speed is None) != (args.wind_from is None):
        raise PelagrinError.about("{wind_speed} and {wind_from} go together: give both, or neither for calm")
    wind = (0.0, 0.0) if args.wind_speed is None else wind_towards(args.wind_speed, args.wind_from)
    unreal = None if args.current is None else current_too_fast(*args.current)
    if unreal is not None:
        raise PelagrinError.about("{current} {east:g} {north:g}: {unreal}", east=args.current[0],
                                  north=args.current[1], unreal=unreal)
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
    """The oil each particle carries, from oil_volume, particle_volume or a named oil's amount, or None."""
    if args.oil_volume is not None and args.particle_volume is not None:
        raise PelagrinError.about("{oil_volume} and {particle_volume} both give the oil: give one")
    volume = args.oil_volume if spilled is None else spilled.volume_m3
    if volume is None and args.particle_volume is None:
        if args.max_thickness is not None:
            raise PelagrinError.about("{max_thickness} needs the oil: give {oil_volume} or {particle_volume}")
        return None
    if args.max_contamination_value is not None:
        raise PelagrinError.about("{cap} and the oil's volume both set the cap: leave out {cap}")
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
    """The cap of a physical run without a cap given: from the oil's volume, or one no cell can reach."""
    if physical.oil is None:
        return unreachable_cap(number, fuel)
    width, height = ground_cell_size(georef, sources)
    return physical.oil.particles_per_cell(width * height)


def steps_to_run(args: Any, physical: PhysicalSetup | None, default: int) -> int:
    """``steps``, or ``duration`` divided by the time step, rounded up."""
    if args.duration is None:
        steps = default if args.steps is None else args.steps
    elif args.steps is not None:
        raise PelagrinError.about("{steps} and {duration} both set the length of the run: give one")
    else:
        assert physical is not None  # a duration is a physical option
        steps = steps_for(args.duration, physical.clock.time_step_s)
        if steps > INT32_MAX:
            raise PelagrinError.about("{duration} is {steps_} time steps, more than the {most} a run can take",
                                      steps_=steps, most=INT32_MAX)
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
        raise PelagrinError.about(
            "{at} needs a georeferenced map, and {label} has none: give the cell with {cells} X Y", label=map_label
        )
    cells = []
    for lat, lon in spills:
        try:
            x, y = georef.source_cell(lat, lon)
        except ValueError as error:
            raise PelagrinError.about("{at} {lat:g} {lon:g}: {error}" + _likely_fix(georef, lat, lon), lat=lat,
                                      lon=lon, error=error) from None
        if grid[x, y] != SEA:
            raise PelagrinError.about("{at} {lat:g} {lon:g} falls on land; " + _nearest_sea(georef, grid, x, y),
                                      lat=lat, lon=lon)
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
            return f"; did you mean {{at}} {fixed_lat:g} {fixed_lon:g}? ({reason})"
    return ""


def _nearest_sea(georef: Georeference | ProjectedGrid, grid: np.ndarray, x: int, y: int) -> str:
    sea_x, sea_y = np.nonzero(grid == SEA)
    metres = np.hypot((sea_x - x) * georef.cell_width_m, (sea_y - y) * georef.cell_height_m)
    nearest = int(np.argmin(metres))
    lon, lat = georef.lonlat_of(np.array([[sea_x[nearest]], [sea_y[nearest]]], dtype=np.float64))
    return (
        f"the nearest sea is {metres[nearest] / 1000:.1f} km away: {{at}} {float(lat[0]):.4f} {float(lon[0]):.4f}"
    )
