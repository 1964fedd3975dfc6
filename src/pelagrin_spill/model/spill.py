"""A spill described in physical units: where, when, how much, for how long, and what moves it."""

from __future__ import annotations

import math
import os
from collections.abc import Sequence
from dataclasses import dataclass, replace
from datetime import timedelta
from pathlib import Path
from typing import Any

from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.forcing.series import OUTSIDE_COVERAGE
from pelagrin_spill.model.parts import Files, ForcingFiles, Oil, Physics, Shore, UniformForcing, spill_fields
from pelagrin_spill.model.quantities import (
    Amount,
    Moment,
    Seconds,
    amount,
    number,
    seconds,
    thickness_m,
    thickness_mm,
    utc_datetime,
    whole,
)
from pelagrin_spill.model.releases import (
    AnyRelease,
    OutlineRelease,
    PointSpill,
    ScheduledRelease,
    checked_points,
    only_releases,
    point_spill_or_schedule,
)
from pelagrin_spill.observed.schedules import read_schedule
from pelagrin_spill.model.scenario_options import DEFAULT_SEED, DEFAULTS, ScenarioOptions, scenario_from_options
from pelagrin_spill.model.largest_values import INT32_MAX
from pelagrin_spill.model.simulation import Scenario
from pelagrin_spill.model.physical import DEFAULT_TIME_STEP_S
from pelagrin_spill.maps.spill_map import SpillMap, load_map
from pelagrin_spill.model.units import THICKNESS_UNITS, parse_with_unit


def _paths(files: Files | None, field: str) -> list[str] | None:
    if files is None:
        return None
    listed = [files] if isinstance(files, (str, os.PathLike)) else files
    if not isinstance(listed, Sequence) or not all(isinstance(file, (str, os.PathLike)) for file in listed):
        raise PelagrinError.about("{" + field + "}: give a file, a glob such as 'cmems_*.nc' or a list of files, "
                                  "not {files!r}", files=files)
    return [os.fspath(file) for file in listed]


@dataclass(frozen=True)
class Spill:
    """One spill and what drives it, in physical units.

    Every field has a default, so ``Spill(at=[(lat, lon)])`` is a spill on the
    installed map. A ``Spill`` is immutable: the ``with_*`` methods return
    changed copies.

    Quantities carry their units: durations are text (``"48h"``, ``"30min"``),
    ``timedelta`` or ``numpy.timedelta64``; amounts and thicknesses are text
    with their unit (``"2000bbl"``, ``"1mm"``). A bare number is taken only
    where the name says its unit (``volume_m3``); elsewhere it is refused.

    The model's parts plug in as objects: ``releases`` (see
    :mod:`pelagrin_spill.model.releases`), ``physics``, ``forcing``, ``oil`` and
    ``shore`` (see :mod:`pelagrin_spill.model.parts`). The flat keywords below
    are a shorthand for the same fields; giving one both ways is refused.

    Parameters
    ----------
    releases : sequence of PointRelease, or one OutlineRelease or ScheduledRelease, optional
        Where, when and how much oil is released, instead of ``at``,
        ``cells``, ``release_duration``, ``outline`` and ``schedule``.
    physics : Physics, optional
        The diffusivity and windage, instead of those keywords.
    forcing : UniformForcing or ForcingFiles or a sequence of them, optional
        What moves the oil, instead of ``wind``, ``current``, ``currents``...
    shore : Shore, optional
        What the coast does to the oil, instead of ``strand_after`` and
        ``refloat_half_life``.
    at : sequence of (float, float), optional
        Spill points as (latitude, longitude) pairs in degrees north and east.
    cells : sequence of (int, int), optional
        Source cells as (x, y), x from the west and y from the south; with
        ``at`` too, these come first. Without either, the sources are drawn
        on the sea from the seed.
    map : SpillMap or str or os.PathLike, optional
        The map, or its file; by default the map installed with pelagrin.
    start : datetime or numpy.datetime64 or str, optional
        When the oil is released (UTC); by default the forcing's first time,
        or 2000-01-01.
    duration : timedelta or numpy.timedelta64 or str, optional
        How long the run lasts; by default to the end of the forcing, or 200
        steps.
    steps : int, optional
        The length of the run in time steps, instead of ``duration``.
    time_step : timedelta or numpy.timedelta64 or str, optional
        Model time per step, at least a second (default 30 minutes).
    particles : int
        Particles all spill points emit together after the first one each
        (default 1000). In physical units the spill points release these and
        one more each, all of the oil among them.
    rate : float, optional
        Particles each spill point releases per hour until they are spent
        (default 100). In physical units it sets the release's duration
        instead of ``release_duration``.
    release_duration : timedelta or numpy.timedelta64 or str, optional
        How long the release lasts from ``start``, the
        oil put on the water evenly at the start of each step over it; by
        default it is all released at once (see ``pelagrin_spill.model.release``).
    amount : str, optional
        The oil spilled with its unit: a volume (``"1000m3"``, ``"2000bbl"``,
        ``"500l"``) or, for a named oil, a mass (``"500t"``, ``"2e5kg"``). For
        a named oil it is ``volume_m3`` or ``mass_kg``, else ``oil_volume``.
    oil_volume : float, optional
        Oil in the whole spill, cubic metres; with ``max_thickness`` it sets
        how many particles a cell holds.
    particle_volume : float, optional
        Oil one particle carries, cubic metres (instead of ``oil_volume``).
    max_thickness : str, optional
        The thickest layer of oil a cell holds, with its unit (``"1mm"``, the
        default, or ``"500um"``); the command takes the same text, or a
        number of millimetres.
    oil : str or Oil, optional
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
    strand_after : timedelta or numpy.timedelta64 or str, optional
        Strand oil that stays this long without a break in a sea cell with
        land among its 8 neighbours: it leaves the water and is counted on
        its cell (``stranded`` in the results; see ``pelagrin_spill.oil.stranding``).
        By default no oil strands.
    refloat_half_life : timedelta or numpy.timedelta64 or str, optional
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
    stokes_from_wind : bool
        Without wave files, add the surface Stokes drift of a fully developed
        sea under the wind (Pierson-Moskowitz spectrum: 1.6 % of the wind,
        along it; see ``pelagrin_spill.forcing.wind_stokes``). Off by default;
        lower ``windage`` by about as much when it is on.
    forcing_every : timedelta or numpy.timedelta64 or str, optional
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
        over it (see :mod:`pelagrin_spill.observed.outlines` and :meth:`with_outline`).
    outline_crs : str, optional
        The CRS of an outline that names none (default EPSG:4326).
    outline_thickness : str, optional
        The slick's thickness with its unit (``"0.1mm"``), or the outline's attribute holding each
        polygon's in metres;
        the oil's amount is then area x thickness.
    outline_bonn_code : str, optional
        The outline's attribute holding each polygon's Bonn Agreement appearance code (1-5).
    outline_bound : str, optional
        "lower" (default) or "upper": which end of a code's thickness range to take.
    outline_age : timedelta or numpy.timedelta64 or str, optional
        How old the oil was when it was seen: it starts as weathered as that.
    schedule : str or os.PathLike or pandas.DataFrame, optional
        Releases over time at several points, instead of ``at`` and ``cells``
        (see :mod:`pelagrin_spill.observed.schedules`); it gives the amount of oil.
    """

    releases: Sequence[AnyRelease] | AnyRelease | None = None
    physics: Physics | None = None
    forcing: UniformForcing | ForcingFiles | Sequence[UniformForcing | ForcingFiles] | None = None
    shore: Shore | None = None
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
    amount: Amount | None = None
    oil_volume: float | None = None
    particle_volume: float | None = None
    max_thickness: str | None = None
    oil: str | Oil | None = None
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
    stokes_from_wind: bool = False
    forcing_every: Seconds | None = None
    perturb_wind: float | None = None
    perturb_currents: float | None = None
    seed: int = DEFAULT_SEED
    number_of_sources: int | None = None
    cap: int | None = None
    outline: Any = None
    outline_crs: str | None = None
    outline_thickness: str | None = None
    outline_bonn_code: str | None = None
    outline_bound: str | None = None
    outline_age: Seconds | None = None
    schedule: Any = None

    def with_outline(
        self,
        outline: Any,
        *,
        thickness: str | None = None,
        bonn_code: str | None = None,
        bound: str | None = None,
        age: Seconds | None = None,
        crs: str | None = None,
    ) -> Spill:
        """A copy whose oil starts spread over ``outline``, ``age`` old; see the class's parameters."""
        return replace(self, outline=outline, outline_thickness=thickness, outline_bonn_code=bonn_code,
                       outline_bound=bound, outline_age=age, outline_crs=crs)

    def with_schedule(self, schedule: Any) -> Spill:
        """A copy whose oil is released as the table ``schedule`` says; see :mod:`pelagrin_spill.observed.schedules`."""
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
        amount: Amount | None = None,
        mass_kg: float | None = None,
        water_temperature_c: float | None = None,
        oil_file: str | os.PathLike[str] | None = None,
    ) -> Spill:
        """A copy that spills ``amount`` (or ``volume_m3``, or ``mass_kg``) of the named ``oil``; see the class's
        parameters."""
        return replace(
            self,
            oil=oil,
            amount=amount,
            volume_m3=volume_m3,
            mass_kg=mass_kg,
            water_temperature_c=water_temperature_c,
            oil_file=oil_file,
        )

    def options(self) -> ScenarioOptions:
        """The spill as the command's options (its units and names), checked."""
        flat = self._flat()
        return flat._options_of_flat()

    def _flat(self) -> Spill:
        """This spill with its parts and releases spread into the flat keywords they stand for."""
        changes: dict[str, Any] = {}
        for name, kinds in (("physics", (Physics,)), ("forcing", (UniformForcing, ForcingFiles)),
                            ("oil", (Oil,)), ("shore", (Shore,))):
            given = getattr(self, name)
            if given is None or (name == "oil" and isinstance(given, str)):
                continue
            parts = list(given) if name == "forcing" and isinstance(given, Sequence) else [given]
            for part in parts:
                if not isinstance(part, kinds):
                    wanted = " or ".join(kind.__name__ for kind in kinds)
                    raise PelagrinError.about("{" + name + "}: give a " + wanted + ", not {part!r}", part=part)
                for field, value in spill_fields(part).items():
                    if field in changes or (field != name and getattr(self, field) is not None):
                        raise PelagrinError.about("{" + name + "} and {" + field + "} both give " + field
                                                  + ": give one")
                    changes[field] = value
            if name == "oil":
                changes.setdefault("oil", None)
        if self.releases is not None:
            changes.update(self._release_fields(changes))
        return replace(self, physics=None, forcing=None, shore=None, releases=None, **changes)

    def _release_fields(self, changes: dict[str, Any]) -> dict[str, Any]:
        releases = only_releases(self.releases)
        for field in ("at", "cells", "outline", "schedule", "release_duration", "rate"):
            if getattr(self, field) is not None:
                raise PelagrinError.about("{releases} and {" + field + "} both say where and when the oil "
                                          "starts: give one")
        first = releases[0]
        if isinstance(first, OutlineRelease):
            return {"outline": first.outline, "outline_thickness": first.thickness,
                    "outline_bonn_code": first.bonn_code, "outline_bound": first.bound, "outline_age": first.age,
                    "outline_crs": first.crs, **_fuel(first.particles, 1)}
        if isinstance(first, ScheduledRelease):
            schedule = read_schedule(first.table)
            return {"schedule": schedule, **_fuel(first.particles, len(schedule.points()))}
        run_start = None if self.start is None else utc_datetime(self.start, "start")
        release = point_spill_or_schedule(releases, run_start)  # type: ignore[arg-type]
        if not isinstance(release, PointSpill):
            counts = [given.particles for given in releases if given.particles is not None]
            points = len({(episode.lat, episode.lon) for episode in release.episodes})
            return {"schedule": release, **_fuel(sum(counts) if counts else None, points)}
        fields_: dict[str, Any] = {"at": release.points, **_fuel(release.particles, len(release.points))}
        if release.start is not None:
            fields_["start"] = release.start
        if release.duration_s is not None:
            fields_["release_duration"] = timedelta(seconds=release.duration_s)
        if release.amount is not None:
            if self.amount is not None or "amount" in changes:
                raise PelagrinError.about("{releases} and {amount} both give the amount of oil: give one")
            fields_["amount"] = release.amount
        return fields_

    def _options_of_flat(self) -> ScenarioOptions:
        wind = None if self.wind is None else _pair(self.wind, "wind")
        if wind is not None:
            number(wind[0], "wind", 0.0)
            number(wind[1], "wind", 0.0, 360.0)
        current = None if self.current is None else _pair(self.current, "current")
        if current is not None:
            number(current[0], "current", -math.inf)
            number(current[1], "current", -math.inf)
        thickness = None if self.max_thickness is None else thickness_mm(self.max_thickness, "max_thickness")
        volumes = self._amounts()
        return ScenarioOptions(
            map=_map_path(self.map),
            steps=_whole(self.steps, "steps", 1),
            seed=_whole(self.seed, "seed", 0) or 0,
            number_of_sources=_whole(self.number_of_sources, "number_of_sources", 1),
            max_contamination_value=_whole(self.cap, "cap", 1),
            source_fuel=_whole(self.particles, "particles", 0) or 0,
            source=None if self.cells is None else _cells(self.cells),
            spill=None if self.at is None else [[lat, lon] for lat, lon in checked_points(self.at, "at")],
            time_step=None if self.time_step is None else _at_least_a_second(seconds(self.time_step, "time_step")),
            duration=None if self.duration is None else seconds(self.duration, "duration"),
            start=None if self.start is None else utc_datetime(self.start, "start"),
            diffusivity=_checked(self.diffusivity, "diffusivity", 0.0),
            windage=_checked(self.windage, "windage", 0.0, 1.0),
            wind_speed=None if wind is None else wind[0],
            wind_from=None if wind is None else wind[1],
            current=None if current is None else list(current),
            rate=_checked(self.rate, "rate", 0.0, low_open=True),
            release_duration=(None if self.release_duration is None
                              else seconds(self.release_duration, "release_duration")),
            oil_volume=volumes["oil_volume"],
            particle_volume=_checked(self.particle_volume, "particle_volume", 0.0, low_open=True),
            max_thickness=thickness,
            oil=_text(self.oil, "oil"),
            oil_file=None if self.oil_file is None else _paths(self.oil_file, "oil_file")[0],  # type: ignore[index]
            volume=volumes["volume_m3"],
            mass=volumes["mass_kg"],
            water_temperature=_checked(self.water_temperature_c, "water_temperature_c", -math.inf),
            strand_after=None if self.strand_after is None else seconds(self.strand_after, "strand_after"),
            refloat_half_life=(None if self.refloat_half_life is None else math.inf
                               if isinstance(self.refloat_half_life, str) and self.refloat_half_life == "never"
                               else seconds(self.refloat_half_life, "refloat_half_life")),
            currents=_paths(self.currents, "currents"),
            winds=_paths(self.winds, "winds"),
            current_variables=None if self.current_variables is None else list(self.current_variables),
            wind_variables=None if self.wind_variables is None else list(self.wind_variables),
            current_units=self.current_units,
            wind_units=self.wind_units,
            outside_coverage=_choice(self.outside_coverage, "outside_coverage", OUTSIDE_COVERAGE),
            fallback_currents=_paths(self.fallback_currents, "fallback_currents"),
            fallback_winds=_paths(self.fallback_winds, "fallback_winds"),
            stokes=_paths(self.stokes, "stokes"),
            stokes_variables=None if self.stokes_variables is None else list(self.stokes_variables),
            stokes_units=self.stokes_units,
            stokes_from_wind=True if self.stokes_from_wind else None,
            forcing_every=None if self.forcing_every is None else seconds(self.forcing_every, "forcing_every"),
            perturb_wind=_checked(self.perturb_wind, "perturb_wind", 0.0),
            perturb_currents=_checked(self.perturb_currents, "perturb_currents", 0.0),
            outline=self.outline,
            outline_crs=self.outline_crs,
            outline_thickness=_outline_thickness(self.outline_thickness),
            outline_bonn_code=self.outline_bonn_code,
            outline_bound=_choice(self.outline_bound, "outline_bound", ("lower", "upper")),
            outline_age=None if self.outline_age is None else seconds(self.outline_age, "outline_age"),
            schedule=self.schedule,
        )

    def _amounts(self) -> dict[str, float | None]:
        """``oil_volume``, ``volume_m3`` and ``mass_kg``, with ``amount`` put where its kind and the oil say."""
        for field, unit in (("oil_volume", "cubic metres"), ("volume_m3", "cubic metres"), ("mass_kg", "kilograms")):
            if isinstance(getattr(self, field), str):
                raise PelagrinError.about("{" + field + "}: a number of " + unit + ", not {value!r}: give "
                                          "{amount}={value!r} for an amount with its unit", value=getattr(self, field))
        volumes = {
            "oil_volume": _checked(self.oil_volume, "oil_volume", 0.0, low_open=True),
            "volume_m3": _checked(self.volume_m3, "volume_m3", 0.0, low_open=True),
            "mass_kg": _checked(self.mass_kg, "mass_kg", 0.0, low_open=True),
        }
        if self.amount is None:
            return volumes
        kind, value = amount(self.amount, "amount")
        named = self.oil is not None or self.oil_file is not None
        if kind == "mass" and not named:
            raise PelagrinError.about("{amount}: {given!r} is a mass, which needs a named oil ({oil}=...) for "
                                      "its density: name the oil, or give a volume such as '1000m3'", given=self.amount)
        field = "oil_volume" if not named else "volume_m3" if kind == "volume" else "mass_kg"
        for other in (("oil_volume", "particle_volume") if not named else ("volume_m3", "mass_kg")):
            if getattr(self, other) is not None:
                raise PelagrinError.about("{amount} and {" + other + "} both give the amount of oil: give one")
        volumes[field] = value
        return volumes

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
        scenario = scenario_from_options(options, chosen, chosen.name)
        release = scenario.release
        if release is not None and release.particles and release.released_by(scenario.steps - 1) == 0:
            assert scenario.physical is not None  # releases are physical
            clock = scenario.physical.clock
            end = clock.start + timedelta(seconds=scenario.steps * clock.time_step_s)
            where = "releases" if self.releases is not None else "schedule" if self.schedule is not None else "start"
            raise PelagrinError.about("{" + where + "}: no oil is released before the run ends at {end:%Y-%m-%dT%H:%M}: "
                                      "start the release earlier or give a longer {duration}", end=end)
        return scenario


def _at_least_a_second(step: float) -> float:
    # With dt in seconds a source emits once its account exceeds 1 / dt: under a second the first particles wait.
    if step < 1.0:
        raise PelagrinError.about("{time_step}: {step:g} s is less than the second a step takes at least",
                                  step=step)
    return step


def _checked(value: Any, field: str, low: float, high: float = math.inf, low_open: bool = False) -> float | None:
    return None if value is None else number(value, field, low, high, low_open)


def _whole(value: Any, field: str, low: int) -> int | None:
    return None if value is None else whole(value, field, low, INT32_MAX)


def _fuel(particles: int | None, points: int) -> dict[str, int]:
    """``particles`` (all a release has) as the spill's ``particles``: those after the first one per point."""
    if particles is None:
        return {}
    given = whole(particles, "releases", 1, INT32_MAX)
    if given < points:
        raise PelagrinError.about("{releases}: {given} particles are fewer than the {points} points released at",
                                  given=given, points=points)
    return {"particles": given - points}


def _pair(value: Any, field: str) -> tuple[Any, Any]:
    if isinstance(value, (str, bytes)) or not isinstance(value, Sequence) or len(value) != 2:
        raise PelagrinError.about("{" + field + "}: give a pair of numbers, not {value!r}", value=value)
    return value[0], value[1]


def _cells(cells: Any) -> list[list[int]]:
    try:
        return [[whole(x, "cells", 0, INT32_MAX), whole(y, "cells", 0, INT32_MAX)] for x, y in cells]
    except (TypeError, ValueError):
        raise PelagrinError.about("{cells}: give (x, y) pairs of whole numbers, such as [(12, 30)], not {cells!r}",
                                  cells=cells) from None


def _map_path(chosen: Any) -> Path | None:
    if chosen is None or isinstance(chosen, SpillMap):
        return None
    if not isinstance(chosen, (str, os.PathLike)):
        raise PelagrinError.about("{map}: give a SpillMap or a map file, not {kind}", kind=type(chosen).__name__)
    return Path(chosen)


def _choice(value: Any, field: str, choices: Sequence[str]) -> str | None:
    if value is None or value in choices:
        return None if value is None else str(value)
    raise PelagrinError.about("{" + field + "}: give one of {choices}, not {value!r}", choices=", ".join(choices),
                              value=value)


def _text(value: Any, field: str) -> str | None:
    if value is None or isinstance(value, str):
        return value
    raise PelagrinError.about("{" + field + "}: give a name, not {value!r}", value=value)


def _outline_thickness(value: Any) -> float | str | None:
    """A thickness with its unit in metres; other text is the attribute holding each polygon's."""
    if value is None:
        return None
    if not isinstance(value, str):
        raise PelagrinError.about("{outline_thickness}: {value!r} has no unit: give text such as '0.1mm', or the "
                                  "attribute holding each polygon's thickness", value=value)
    try:
        return parse_with_unit(value, THICKNESS_UNITS)[0]
    except ValueError:
        if value.strip()[:1].isdigit() or value.strip()[:1] in "-.+":
            return thickness_m(value, "outline_thickness")
        return value
