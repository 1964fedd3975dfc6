"""A spill described in physical units: where, when, how much, for how long, and what moves it."""

from __future__ import annotations

import math
import os
from collections.abc import Sequence
from dataclasses import dataclass, replace
from pathlib import Path
from typing import Any, Union

from pelagrin_spill.errors import USAGE, PelagrinError
from pelagrin_spill.quantities import Moment, Seconds, seconds, utc_datetime
from pelagrin_spill.scenario_options import DEFAULT_SEED, DEFAULTS, ScenarioOptions, scenario_from_options
from pelagrin_spill.simulation import INT32_MAX, Scenario
from pelagrin_spill.physical import DEFAULT_TIME_STEP_S
from pelagrin_spill.spill_map import SpillMap, load_map

Files = Union[str, "os.PathLike[str]", Sequence[Union[str, "os.PathLike[str]"]]]
"""One file, a glob such as ``"cmems_*.nc"``, or several files."""


def _paths(files: Files | None) -> list[str] | None:
    if files is None:
        return None
    if isinstance(files, (str, os.PathLike)):
        return [os.fspath(files)]
    return [os.fspath(file) for file in files]


def _checked(
    value: float | None, what: str, low: float, high: float = math.inf, low_open: bool = False
) -> float | None:
    if value is None:
        return None
    number = float(value)
    above = number > low if low_open else number >= low
    if not (math.isfinite(number) and above and number <= high):
        bound = f"above {low:g}" if low_open else f"at least {low:g}"
        upper = "" if high == math.inf else f" and at most {high:g}"
        raise PelagrinError(f"{what} must be a number {bound}{upper}, not {value!r}", USAGE)
    return number


def _whole(value: int | None, what: str, low: int) -> int | None:
    if value is None:
        return None
    if isinstance(value, bool) or int(value) != value or not low <= int(value) <= INT32_MAX:
        raise PelagrinError(f"{what} must be a whole number from {low} to {INT32_MAX}, not {value!r}", USAGE)
    return int(value)


@dataclass(frozen=True)
class Spill:
    """One spill and what drives it, in physical units.

    Every field has a default, so ``Spill(at=[(lat, lon)])`` is a spill on the
    installed map. A ``Spill`` is immutable: the ``with_*`` methods return
    changed copies.

    Parameters
    ----------
    at : sequence of (float, float), optional
        Spill points as (latitude, longitude) in degrees north and east.
    cells : sequence of (int, int), optional
        Source cells as (x, y), x from the west and y from the south; with
        ``at`` too, these come first. Without either, the sources are drawn
        on the sea from the seed.
    map : SpillMap or str or os.PathLike, optional
        The map, or its file; by default the map installed with pelagrin.
    start : datetime or numpy.datetime64 or str, optional
        When the oil is released (UTC); by default the forcing's first time,
        or 2000-01-01.
    duration : float or timedelta or numpy.timedelta64 or str, optional
        How long the run lasts (seconds for a number); by default to the end
        of the forcing, or 200 steps.
    steps : int, optional
        The length of the run in time steps, instead of ``duration``.
    time_step : float or timedelta or numpy.timedelta64 or str, optional
        Model time per step, at least a second (default 30 minutes).
    particles : int
        Particles all spill points emit together after the first one each
        (default 1000). In physical units the spill points release these and
        one more each, all of the oil among them.
    rate : float, optional
        Particles each spill point releases per hour until they are spent
        (default 100). In physical units it sets the release's duration
        instead of ``release_duration``.
    release_duration : float or timedelta or numpy.timedelta64 or str, optional
        How long the release lasts from ``start`` (seconds for a number), the
        oil put on the water evenly at the start of each step over it; by
        default it is all released at once (see ``pelagrin_spill.release``).
    oil_volume : float, optional
        Oil in the whole spill, cubic metres; with ``max_thickness`` it sets
        how many particles a cell holds.
    particle_volume : float, optional
        Oil one particle carries, cubic metres (instead of ``oil_volume``).
    max_thickness : float, optional
        The thickest layer of oil a cell holds, metres (default 0.001).
    oil : str, optional
        A named oil (an ADIOS Oil Database id such as ``"EC02713"``, a
        record's name or a part only it holds, a short name of
        :func:`pelagrin_spill.oil.builtin_oils`, or a key of ``oil_file``),
        which the run weathers and budgets; needs ``volume_m3``
        or ``mass_kg``, which then set the cap as ``oil_volume`` does (in
        an ensemble, which does not weather the oil, that is all they do).
    oil_file : str or os.PathLike, optional
        An ADIOS Oil Database record (``.json``), or a CSV file of the user's
        own oils in the table's format (:mod:`pelagrin_spill.oil.table`),
        of which ``oil`` picks one if it holds several.
    volume_m3 : float, optional
        Volume of the named oil spilled, cubic metres.
    mass_kg : float, optional
        Mass of the named oil spilled, kilograms (instead of ``volume_m3``).
    water_temperature_c : float, optional
        Sea surface temperature the oil weathers at, degrees C (default 15).
    strand_after : float or timedelta or numpy.timedelta64 or str, optional
        Strand oil that stays this long without a break in a sea cell with
        land among its 8 neighbours: it leaves the water and is counted on
        its cell (``stranded`` in the results; see ``pelagrin_spill.stranding``).
        By default no oil strands.
    refloat_half_life : float or timedelta or numpy.timedelta64 or str, optional
        Half-life of stranded oil on the shore: over every step each
        stranded particle floats off again with the chance that leaves half
        of it on the shore after this time (``"never"``: it stays; default
        one hour, as PyGNOME's maps; see ``pelagrin_spill.oil.shore``). Only
        with ``strand_after``.
    diffusivity : float, optional
        Horizontal diffusivity, m^2/s (default 10).
    windage : float, optional
        Share of the wind speed the oil drifts with (default 0.03).
    wind : (float, float), optional
        A uniform wind as (speed in m/s, direction it blows from in degrees).
    current : (float, float), optional
        A uniform current towards east and north, m/s.
    currents, winds : str or os.PathLike or sequence of them, optional
        CF-NetCDF forcing files (or a glob); they replace the uniform fields.
    current_variables, wind_variables : (str, str), optional
        The files' eastward and northward variables, when not found by name.
    current_units, wind_units : str, optional
        The units of the files' velocities ("cm s-1", "knots" ...), for files
        that declare none or wrong ones; they stand for the files' own.
    outside_coverage : str, optional
        What cells beyond the files' grid get: "refuse" (the default, an
        error), "still" water, or "fallback": the values of
        ``fallback_currents`` / ``fallback_winds``, files that cover the map
        (the default when those are given). The summary says how much of the
        particles' time was spent beyond the coverage.
    fallback_currents, fallback_winds : str or os.PathLike or sequence of them, optional
        CF-NetCDF files of the same kind for the cells beyond the coverage.
    stokes : str or os.PathLike or sequence of them, optional
        Wave model files with the surface Stokes drift (CF standard names
        ``sea_surface_wave_stokes_drift_eastward_velocity`` and northward, or
        VSDX/VSDY, ust/vst, uuss/vuss), added to the drift as it is.
    stokes_variables : (str, str), optional
        Their eastward and northward variables, when not found by name.
    stokes_units : str, optional
        Their units, for files that declare none or wrong ones.
    forcing_every : float or timedelta or numpy.timedelta64 or str, optional
        How often the fields are brought up to date (default: every step).
    perturb_wind, perturb_currents : float, optional
        For ensembles: the spread in m/s of a constant vector each member adds
        to the wind and to the currents.
    seed : int
        The random seed of the run (of the first member of an ensemble).
    number_of_sources : int, optional
        How many source cells to draw when neither ``at`` nor ``cells`` is given.
    cap : int, optional
        Particles a cell holds at most, when no oil volume sets it.
    outline : str or os.PathLike or shapely geometry or geopandas.GeoDataFrame, optional
        An outline of the slick as it was seen, instead of ``at`` and ``cells``: a file
        (GeoJSON, shapefile, GeoPackage...), WKT text or polygons; the particles are spread
        over it (see :mod:`pelagrin_spill.outlines` and :meth:`with_outline`).
    outline_crs : str, optional
        The CRS of an outline that names none (default EPSG:4326).
    outline_thickness : float or str, optional
        The slick's thickness in metres, or the outline's attribute holding each polygon's;
        the oil's amount is then area x thickness.
    outline_bonn_code : str, optional
        The outline's attribute holding each polygon's Bonn Agreement appearance code (1-5).
    outline_bound : str, optional
        "lower" (default) or "upper": which end of a code's thickness range to take.
    outline_age : float or timedelta or numpy.timedelta64 or str, optional
        How old the oil was when it was seen: it starts as weathered as that.
    schedule : str or os.PathLike or pandas.DataFrame, optional
        Releases over time at several points, instead of ``at`` and ``cells``
        (see :mod:`pelagrin_spill.schedules`); it gives the amount of oil.
    """

    at: Sequence[tuple[float, float]] | None = None
    cells: Sequence[tuple[int, int]] | None = None
    map: SpillMap | str | os.PathLike[str] | None = None
    start: Moment | None = None
    duration: Seconds | None = None
    steps: int | None = None
    time_step: Seconds | None = None
    particles: int = DEFAULTS.source_fuel
    rate: float | None = None
    release_duration: Seconds | None = None
    oil_volume: float | None = None
    particle_volume: float | None = None
    max_thickness: float | None = None
    oil: str | None = None
    oil_file: str | os.PathLike[str] | None = None
    volume_m3: float | None = None
    mass_kg: float | None = None
    water_temperature_c: float | None = None
    strand_after: Seconds | None = None
    refloat_half_life: Seconds | None = None
    diffusivity: float | None = None
    windage: float | None = None
    wind: tuple[float, float] | None = None
    current: tuple[float, float] | None = None
    currents: Files | None = None
    winds: Files | None = None
    current_variables: tuple[str, str] | None = None
    wind_variables: tuple[str, str] | None = None
    current_units: str | None = None
    wind_units: str | None = None
    outside_coverage: str | None = None
    fallback_currents: Files | None = None
    fallback_winds: Files | None = None
    stokes: Files | None = None
    stokes_variables: tuple[str, str] | None = None
    stokes_units: str | None = None
    forcing_every: Seconds | None = None
    perturb_wind: float | None = None
    perturb_currents: float | None = None
    seed: int = DEFAULT_SEED
    number_of_sources: int | None = None
    cap: int | None = None
    outline: Any = None
    outline_crs: str | None = None
    outline_thickness: float | str | None = None
    outline_bonn_code: str | None = None
    outline_bound: str | None = None
    outline_age: Seconds | None = None
    schedule: Any = None

    def with_outline(
        self,
        outline: Any,
        *,
        thickness: float | str | None = None,
        bonn_code: str | None = None,
        bound: str | None = None,
        age: Seconds | None = None,
        crs: str | None = None,
    ) -> Spill:
        """A copy whose oil starts spread over ``outline``, ``age`` old; see the class's parameters."""
        return replace(self, outline=outline, outline_thickness=thickness, outline_bonn_code=bonn_code,
                       outline_bound=bound, outline_age=age, outline_crs=crs)

    def with_schedule(self, schedule: Any) -> Spill:
        """A copy whose oil is released as the table ``schedule`` says; see :mod:`pelagrin_spill.schedules`."""
        return replace(self, schedule=schedule)

    def with_forcing(
        self,
        currents: Files | None = None,
        winds: Files | None = None,
        *,
        every: Seconds | None = None,
        current_variables: tuple[str, str] | None = None,
        wind_variables: tuple[str, str] | None = None,
        current_units: str | None = None,
        wind_units: str | None = None,
    ) -> Spill:
        """A copy driven by forcing files (CF-NetCDF currents and winds); see the class's parameters."""
        return replace(
            self,
            currents=currents,
            winds=winds,
            forcing_every=every,
            current_variables=current_variables,
            wind_variables=wind_variables,
            current_units=current_units,
            wind_units=wind_units,
        )

    def with_uniform(
        self, wind: tuple[float, float] | None = None, current: tuple[float, float] | None = None
    ) -> Spill:
        """A copy under a uniform ``wind`` (m/s, from degrees) and ``current`` (m/s east, north)."""
        return replace(self, wind=wind, current=current)

    def with_perturbations(self, wind: float | None = None, currents: float | None = None) -> Spill:
        """A copy whose ensemble members each add a constant vector of spread ``wind``/``currents`` m/s."""
        return replace(self, perturb_wind=wind, perturb_currents=currents)

    def with_oil(
        self,
        oil: str,
        volume_m3: float | None = None,
        *,
        mass_kg: float | None = None,
        water_temperature_c: float | None = None,
        oil_file: str | os.PathLike[str] | None = None,
    ) -> Spill:
        """A copy that spills ``volume_m3`` (or ``mass_kg``) of the named ``oil``; see the class's parameters."""
        return replace(
            self,
            oil=oil,
            volume_m3=volume_m3,
            mass_kg=mass_kg,
            water_temperature_c=water_temperature_c,
            oil_file=oil_file,
        )

    def options(self) -> ScenarioOptions:
        """The spill as the command's options (its units and names), checked."""
        wind = None if self.wind is None else (float(self.wind[0]), float(self.wind[1]))
        if wind is not None:
            _checked(wind[0], "the wind speed (m/s)", 0.0)
            _checked(wind[1], "the wind direction (degrees)", 0.0, 360.0)
        thickness = _checked(self.max_thickness, "the thickest layer (m)", 0.0, low_open=True)
        return ScenarioOptions(
            map=None if self.map is None or isinstance(self.map, SpillMap) else Path(self.map),
            steps=_whole(self.steps, "steps", 1),
            seed=_whole(self.seed, "the seed", 0) or 0,
            number_of_sources=_whole(self.number_of_sources, "the number of sources", 1),
            max_contamination_value=_whole(self.cap, "the cap", 1),
            source_fuel=_whole(self.particles, "particles", 0) or 0,
            source=None if self.cells is None else [[int(x), int(y)] for x, y in self.cells],
            spill=None if self.at is None else [[float(lat), float(lon)] for lat, lon in self.at],
            time_step=None if self.time_step is None else _at_least_a_second(seconds(self.time_step, "the time step")),
            duration=None if self.duration is None else seconds(self.duration, "the duration"),
            start=None if self.start is None else utc_datetime(self.start, "the start"),
            diffusivity=_checked(self.diffusivity, "the diffusivity (m^2/s)", 0.0),
            windage=_checked(self.windage, "the windage", 0.0, 1.0),
            wind_speed=None if wind is None else wind[0],
            wind_from=None if wind is None else wind[1],
            current=None if self.current is None else [float(self.current[0]), float(self.current[1])],
            rate=_checked(self.rate, "the rate (particles per hour)", 0.0, low_open=True),
            release_duration=(None if self.release_duration is None
                              else seconds(self.release_duration, "the release duration")),
            oil_volume=_checked(self.oil_volume, "the oil volume (m^3)", 0.0, low_open=True),
            particle_volume=_checked(self.particle_volume, "the particle volume (m^3)", 0.0, low_open=True),
            max_thickness=None if thickness is None else thickness * 1000.0,
            oil=self.oil,
            oil_file=None if self.oil_file is None else os.fspath(self.oil_file),
            volume=_checked(self.volume_m3, "the oil's volume (m^3)", 0.0, low_open=True),
            mass=_checked(self.mass_kg, "the oil's mass (kg)", 0.0, low_open=True),
            water_temperature=_checked(self.water_temperature_c, "the water temperature (C)", -math.inf),
            strand_after=None if self.strand_after is None else seconds(self.strand_after, "strand_after"),
            refloat_half_life=(None if self.refloat_half_life is None else math.inf
                               if isinstance(self.refloat_half_life, str) and self.refloat_half_life == "never"
                               else seconds(self.refloat_half_life, "refloat_half_life")),
            currents=_paths(self.currents),
            winds=_paths(self.winds),
            current_variables=None if self.current_variables is None else list(self.current_variables),
            wind_variables=None if self.wind_variables is None else list(self.wind_variables),
            current_units=self.current_units,
            wind_units=self.wind_units,
            outside_coverage=self.outside_coverage,
            fallback_currents=_paths(self.fallback_currents),
            fallback_winds=_paths(self.fallback_winds),
            stokes=_paths(self.stokes),
            stokes_variables=None if self.stokes_variables is None else list(self.stokes_variables),
            stokes_units=self.stokes_units,
            forcing_every=None if self.forcing_every is None else seconds(self.forcing_every, "forcing_every"),
            perturb_wind=_checked(self.perturb_wind, "the wind's spread (m/s)", 0.0),
            perturb_currents=_checked(self.perturb_currents, "the currents' spread (m/s)", 0.0),
            outline=self.outline,
            outline_crs=self.outline_crs,
            outline_thickness=self.outline_thickness,
            outline_bonn_code=self.outline_bonn_code,
            outline_bound=self.outline_bound,
            outline_age=None if self.outline_age is None else seconds(self.outline_age, "the outline's age"),
            schedule=self.schedule,
        )

    def scenario(self) -> Scenario:
        """The scenario the simulator runs: the map read, the forcing opened, everything in its units.

        Raises
        ------
        PelagrinError
            For a spill that does not fit the map or options that contradict each other.
        """
        return self._scenario_from(self.options())

    def _scenario_from(self, options: ScenarioOptions) -> Scenario:
        """The scenario of ``options`` (this spill's, changed) on this spill's map."""
        chosen = self.map if isinstance(self.map, SpillMap) else load_map(self.map)
        if chosen.georeference is not None and options.time_step is None:
            # Physical units whenever the map gives the cells' size: the default step says so.
            options.time_step = DEFAULT_TIME_STEP_S
        return scenario_from_options(options, chosen._as_file(), chosen.name)


def _at_least_a_second(step: float) -> float:
    # With dt in seconds a source emits once its account exceeds 1 / dt: under a second the first particles wait.
    if step < 1.0:
        raise PelagrinError(f"the time step must be a second or more, not {step:g} s", USAGE)
    return step
