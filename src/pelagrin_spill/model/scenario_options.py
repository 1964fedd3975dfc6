"""A scenario from its options: the map, the spill, the physics and the forcing, checked and in the simulator's units.

``ScenarioOptions`` holds what the ``pelagrin run`` and ``pelagrin ensemble``
command lines hold, under the same names and in the same units (seconds,
metres, m/s, millimetres for ``max_thickness``); ``None`` means "not given".
The command hands over its parsed options, the library's ``Spill`` builds
them, and both come through ``scenario_from_options``, so one set of options
gives one scenario, whichever front end described it. Messages name the
``Spill``'s fields (``at`` for ``spill``, ``cells`` for ``source``...), which
the command names as its options.
"""

from __future__ import annotations

import math
from collections.abc import Callable
from dataclasses import dataclass, fields
from pathlib import Path
from typing import Any

import numpy as np

from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.forcing.options import forcing_setup, open_files, steps_to_forcing_end, with_forcing_start
from pelagrin_spill.model.example_spill import check_cell_units
from pelagrin_spill.oil.shore import DEFAULT_REFLOAT_HALF_LIFE_S
from pelagrin_spill.io.map_file import cell_units_map_path, default_map_path, require_sea
from pelagrin_spill.model.physical_options import (
    physical_cap,
    physical_setup,
    spill_cells,
    steps_to_run,
    uses_physical_units,
)
from pelagrin_spill.observed.releases import ObservedRelease, with_observed_release
from pelagrin_spill.model.release import Release, release_duration_s, release_points
from pelagrin_spill.runs.size import RunSize
from pelagrin_spill.model.largest_values import INT32_MAX
from pelagrin_spill.model.simulation import Parameters, Scenario
from pelagrin_spill.maps.spill_map import SpillMap, load_map
from pelagrin_spill.oil.stranding import steps_to_strand

DEFAULT_STEPS = 200
DEFAULT_SEED = 1
DEFAULTS = Parameters()
RAW_UNITS = ("dt", "kw", "kc", "gamma", "flow")


@dataclass
class ScenarioOptions:
    """The options of one scenario, named and valued as the command's (``None``: not given)."""

    map: Path | None = None
    steps: int | None = None
    seed: int = DEFAULT_SEED
    # The simulator's own units: cells and time units.
    dt: float | None = None
    kw: float | None = None
    kc: float | None = None
    gamma: float | None = None
    flow: float | None = None
    number_of_sources: int | None = None
    max_contamination_value: int | None = None
    source_fuel: int = DEFAULTS.source_fuel
    triangular: bool = False
    wind: list[float] | None = None
    source: list[list[int]] | None = None
    # Physical units.
    spill: list[list[float]] | None = None
    time_step: float | None = None
    duration: float | None = None
    start: Any = None  # a naive datetime in UTC
    diffusivity: float | None = None
    windage: float | None = None
    wind_speed: float | None = None
    wind_from: float | None = None
    current: list[float] | None = None
    rate: float | None = None
    oil_volume: float | None = None
    particle_volume: float | None = None
    max_thickness: float | None = None  # mm, as the command takes it
    # A named oil, weathered: its key or file, the amount (m^3 or kg) and the sea's temperature (C).
    oil: str | None = None
    oil_file: str | None = None
    volume: float | None = None
    mass: float | None = None
    water_temperature: float | None = None
    strand_after: float | None = None  # seconds against the coast before a particle strands
    # Half-life (s) of stranded oil on the shore before it floats off; None: the default, inf: never.
    refloat_half_life: float | None = None
    release_duration: float | None = None  # seconds over which the oil is released; None: at once (or by rate)
    # Forcing from files, and the perturbations of an ensemble's members.
    currents: list[str] | None = None
    winds: list[str] | None = None
    current_variables: list[str] | None = None
    wind_variables: list[str] | None = None
    current_units: str | None = None  # units of the current files, standing for theirs ("cm s-1")
    wind_units: str | None = None
    # Cells beyond the files' coverage: "refuse", "still" water, or the "fallback" files of the same kind.
    outside_coverage: str | None = None
    fallback_currents: list[str] | None = None
    fallback_winds: list[str] | None = None
    # The waves' Stokes drift from wave model files, added to the drift.
    stokes: list[str] | None = None
    stokes_variables: list[str] | None = None
    stokes_units: str | None = None
    stokes_from_wind: bool | None = None  # without wave files, the Stokes drift of a fully developed sea
    forcing_every: float | None = None
    perturb_wind: float | None = None
    perturb_currents: float | None = None
    # The simulator's own scenario (cells and time units) asked for by name, not the example spill.
    cell_units: bool = False
    # Oil seeded over an outline of a slick (pelagrin_spill.observed.outlines): its file or WKT, the CRS of one that
    # names none, its thickness (metres, or the attribute holding it) or its appearance-code attribute, the
    # code range's bound, and the oil's age (seconds) when it was seen.
    outline: Any = None
    outline_crs: str | None = None
    outline_thickness: float | str | None = None
    outline_bonn_code: str | None = None
    outline_bound: str | None = None
    outline_age: float | None = None
    # Releases over time at several points (pelagrin_spill.observed.schedules): a CSV file or a table.
    schedule: Any = None

    @classmethod
    def of(cls, namespace: Any) -> ScenarioOptions:
        """The options found on ``namespace`` (a parsed command line); those it lacks keep their defaults."""
        given = {field.name: getattr(namespace, field.name) for field in fields(cls) if hasattr(namespace, field.name)}
        return cls(**given)


def scenario_from_options(
    options: ScenarioOptions,
    chosen_map: SpillMap | None = None,
    map_name: str | None = None,
    check_size: Callable[[RunSize], None] | None = None,
) -> Scenario:
    """The scenario the options describe; PelagrinError for what does not fit the map.

    ``chosen_map`` is a map already in memory, used instead of ``options.map``;
    ``map_name`` names it in titles and messages. ``check_size`` is shown the
    run's size as soon as it is known, before the physics is worked out, to
    refuse what would not fit without that wait.
    """
    check_cell_units(options)
    if chosen_map is None:
        path = options.map if options.map is not None else _installed_map(options)
        name = "default map" if options.map is None else Path(path).name
        chosen_map = load_map(path)
        where = str(path)
    else:
        name = map_name or "map"
        where = name
    grid, georef = chosen_map.grid, chosen_map.georeference
    name = map_name or name
    require_sea(grid, where)
    options, observed = with_observed_release(options, grid, georef)
    physical = physical_setup(options, georef, name)
    files = open_files(options)
    default_steps = DEFAULT_STEPS
    if files is not None:
        assert physical is not None  # forcing files are physical options
        physical = with_forcing_start(options, physical, files)
        default_steps = steps_to_forcing_end(physical, files)
    steps = steps_to_run(options, physical, default_steps)
    sources = _sources(options, grid, georef, name)
    number = options.number_of_sources or (DEFAULTS.number_of_sources if sources is None else sources.shape[1])
    if sources is not None and number != sources.shape[1]:
        raise PelagrinError.about(
            "{number_of_sources} {number} disagrees with the {given} {cells}/{at} points given",
            number=number, given=sources.shape[1],
        )
    if check_size is not None:
        check_size(
            RunSize(
                grid_shape=grid.shape,
                steps=steps,
                seed=options.seed,
                number_of_sources=number,
                source_fuel=options.source_fuel,
                oil=physical is not None and physical.spilled is not None,
                projected=georef is not None and georef.projected,
            )
        )
    cap = options.max_contamination_value
    wind: tuple[float, float] | None
    if physical is not None:
        assert georef is not None  # physical units were refused on a map without one
        units = physical.simulator_parameters(georef, sources)
        wind = physical.wind_cells_per_second(georef)
        if cap is None:
            cap = physical_cap(physical, georef, sources, number, options.source_fuel)
    else:
        units = {key: getattr(DEFAULTS, key) if getattr(options, key) is None else getattr(options, key)
                 for key in RAW_UNITS}
        wind = None if options.wind is None else (options.wind[0], options.wind[1])
    parameters = Parameters(
        **units,
        number_of_sources=number,
        max_contamination_value=DEFAULTS.max_contamination_value if cap is None else cap,
        source_fuel=options.source_fuel,
        triangular=options.triangular,
    )
    return Scenario(
        grid=grid,
        parameters=parameters,
        steps=steps,
        seed=options.seed,
        wind=wind,
        sources=sources,
        map_name=name,
        georeference=georef,
        physical=physical,
        forcing=forcing_setup(options, files, physical, georef, steps, parameters.kw, parameters.kc),
        strand_after_s=_strand_after(options, physical),
        refloat_half_life_s=_refloat_half_life(options),
        release=_release(options, physical, georef, grid, parameters, observed),
    )


def _release(options: ScenarioOptions, physical: Any, georef: Any, grid: np.ndarray,
             parameters: Parameters, observed: ObservedRelease | None = None) -> Release | None:
    """A physical run's release at its spill points, or as seen or reported; None for a run in cell units."""
    if physical is None:
        return None
    if observed is not None:
        return observed.release(georef, physical.clock.time_step_s)
    if options.release_duration is not None and options.rate is not None:
        raise PelagrinError.about("{release_duration} and {rate} both set how long the release lasts: give one")
    particles = parameters.number_of_sources + max(parameters.source_fuel, 0)
    return Release(
        points=release_points(options.source, options.spill, georef, grid),
        particles=particles,
        time_step_s=physical.clock.time_step_s,
        duration_s=release_duration_s(options, particles, parameters.number_of_sources),
    )


def _installed_map(options: ScenarioOptions) -> Path:
    """The default map of square cells for a physical run, the latitude-longitude one for a run in cells."""
    return default_map_path() if uses_physical_units(options) else cell_units_map_path()


def _strand_after(options: ScenarioOptions, physical: Any) -> float | None:
    if options.strand_after is None:
        return None
    if physical is None:
        raise PelagrinError.about("{strand_after} is a time, so it needs a run in physical units (such as "
                                  "{time_step})")
    time_step_s = physical.clock.time_step_s
    if steps_to_strand(options.strand_after, time_step_s) > INT32_MAX:
        raise PelagrinError.about("{strand_after} {days:.3g} days is longer than any run can be ({most} steps of "
                                  "{step:g} s)", days=options.strand_after / 86400, most=INT32_MAX, step=time_step_s)
    return float(options.strand_after)


def _refloat_half_life(options: ScenarioOptions) -> float | None:
    if options.refloat_half_life is None:
        return DEFAULT_REFLOAT_HALF_LIFE_S
    if options.strand_after is None:
        raise PelagrinError.about("{refloat_half_life} is for oil that strands: give {strand_after} too")
    return None if math.isinf(options.refloat_half_life) else float(options.refloat_half_life)


def _sources(options: ScenarioOptions, grid: np.ndarray, georef: Any, name: str) -> np.ndarray | None:
    """Source cells from the cells and the spill points given, in that order, or None to draw them."""
    given = []
    if options.source is not None:
        given.append(_source_cells(options.source, grid))
    if options.spill is not None:
        given.append(spill_cells(options.spill, georef, grid, name))
    return np.concatenate(given, axis=1) if given else None


def _source_cells(cells: list[list[int]], grid: np.ndarray) -> np.ndarray:
    cols, rows = grid.shape
    for x, y in cells:
        if x >= cols or y >= rows:
            raise PelagrinError.about("{cells} {x} {y} lies outside the map of {cols} x {rows} cells", x=x, y=y,
                                      cols=cols, rows=rows)
        if grid[x, y] != 1:
            raise PelagrinError.about("{cells} {x} {y} lies on land, not on the sea", x=x, y=y)
    return np.array(cells, dtype=np.int32).T
