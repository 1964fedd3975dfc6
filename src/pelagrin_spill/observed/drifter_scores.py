"""Drifters against a forecast: particles released at each drifter's first fix, followed to its later fixes.

The drifters come as a CSV of ``id, time, lat, lon`` (one row per fix,
times in UTC as ISO 8601) or as a CF trajectory file with ``lat``, ``lon``
and ``time`` along (trajectory, obs) and a ``trajectory`` id variable. Each
drifter is forecast on its own: the spill's drift (map, winds, currents,
windage, diffusion) with its particles all released at the drifter's first
fix and time, and the forecast position at a fix is the particles' centroid
then, interpolated in time between the run's steps. Oil weathering and
stranding play no part, and the particles carry no oil.
"""

from __future__ import annotations

import csv
import os
from collections.abc import Callable
from dataclasses import dataclass, replace
from datetime import timedelta
from typing import Any

import numpy as np

from pelagrin_spill.errors import USAGE, PelagrinError
from pelagrin_spill.observed.skill_scores import liu_weisberg_skill, persistence_skill

DEFAULT_PARTICLES = 100


@dataclass(frozen=True)
class Drifter:
    """One drifter's fixes, in time order: datetime64[s] times, degrees north and east."""

    id: str
    time: np.ndarray
    lat: np.ndarray
    lon: np.ndarray


@dataclass(frozen=True)
class DrifterScore:
    id: str
    fixes: int
    hours: float
    skill: float
    persistence: float
    forecast_lat: np.ndarray
    forecast_lon: np.ndarray

    def line(self) -> str:
        return (f"drifter {self.id}: Liu-Weisberg skill {self.skill:.3f} (persistence {self.persistence:.3f}) "
                f"over {self.fixes} fixes, {self.hours:g} h")


def read_drifters(path: str | os.PathLike[str]) -> list[Drifter]:
    """The drifters of a CSV file (id, time, lat, lon) or a CF trajectory NetCDF file."""
    text = os.fspath(path)
    if text.endswith((".nc", ".nc4", ".cdf")):
        return _from_netcdf(text)
    try:
        with open(text, newline="", encoding="utf-8") as file:
            rows = list(csv.DictReader(file, skipinitialspace=True))
    except OSError as error:
        raise PelagrinError(f"cannot read the drifters {text}: {error.strerror}", USAGE) from None
    if not rows or not {"id", "time", "lat", "lon"} <= set(rows[0]):
        raise PelagrinError(f"the drifters file {text} needs the columns id, time, lat, lon", USAGE)
    tracks: dict[str, list[tuple[np.datetime64, float, float]]] = {}
    for row in rows:
        tracks.setdefault(row["id"].strip(), []).append(
            (np.datetime64(row["time"].strip().rstrip("Z"), "s"), float(row["lat"]), float(row["lon"])))
    return [_drifter(name, fixes) for name, fixes in tracks.items()]


def _drifter(name: str, fixes: list[tuple[np.datetime64, float, float]]) -> Drifter:
    fixes.sort(key=lambda fix: fix[0])
    if len(fixes) < 2:
        raise PelagrinError(f"drifter {name} has {len(fixes)} fix: a score needs two or more", USAGE)
    times, lats, lons = zip(*fixes)
    return Drifter(name, np.array(times, dtype="datetime64[s]"), np.array(lats), np.array(lons))


def _from_netcdf(path: str) -> list[Drifter]:
    import xarray as xr

    with xr.open_dataset(path) as ds:
        ids = ds["trajectory"].values if "trajectory" in ds.variables else np.arange(ds["lat"].shape[0])
        lat, lon, time = (np.atleast_2d(ds[name].values) for name in ("lat", "lon", "time"))
    drifters = []
    for index, name in enumerate(ids):
        name = name.decode() if isinstance(name, bytes) else str(name)
        known = ~np.isnat(time[index]) & np.isfinite(lat[index]) & np.isfinite(lon[index])
        fixes = list(zip(time[index][known].astype("datetime64[s]"), lat[index][known], lon[index][known]))
        drifters.append(_drifter(name, fixes))
    return drifters


Drift = Callable[[float, float, np.datetime64, float, int], Any]
"""``drift(lat, lon, start, duration_s, particles)``: the scenario of ``particles`` released there and then."""


def spill_drift(spill: Any) -> Drift:
    """The drift of a :class:`~pelagrin_spill.Spill` (its map, forcing and physics) from any point and time."""

    def scenario(lat: float, lon: float, start: np.datetime64, duration_s: float, particles: int) -> Any:
        return replace(spill, releases=None, at=[(lat, lon)], cells=None, outline=None, schedule=None, start=start,
                       duration=timedelta(seconds=duration_s), steps=None, amount=None, particles=particles - 1, release_duration=None, rate=None,
                       oil=None, oil_file=None, volume_m3=None, mass_kg=None, strand_after=None,
                       refloat_half_life=None, number_of_sources=None).scenario()

    return scenario


def options_drift(options: Any) -> Drift:
    """The drift of a command line's scenario options from any point and time."""
    from pelagrin_spill.model.quantities import utc_datetime
    from pelagrin_spill.model.scenario_options import scenario_from_options

    def scenario(lat: float, lon: float, start: np.datetime64, duration_s: float, particles: int) -> Any:
        return scenario_from_options(replace(
            options, spill=[[lat, lon]], source=None, outline=None, schedule=None,
            start=utc_datetime(start, "drifters"), duration=duration_s, steps=None,
            source_fuel=particles - 1, release_duration=None, rate=None, oil=None, oil_file=None, volume=None,
            mass=None, strand_after=None, refloat_half_life=None, number_of_sources=None))

    return scenario


def forecast_track(drift: Drift, drifter: Drifter, particles: int = DEFAULT_PARTICLES) -> tuple[np.ndarray, np.ndarray]:
    """The forecast (lat, lon) at each of the drifter's fixes: the centroid of particles released at its first."""
    from pelagrin_spill.model.simulation import start

    seconds = float((drifter.time[-1] - drifter.time[0]) / np.timedelta64(1, "s"))
    scenario = drift(float(drifter.lat[0]), float(drifter.lon[0]), drifter.time[0], seconds, particles)
    sim = start(scenario)
    centres = [np.asarray(sim.contamination_position, dtype=np.float64).mean(axis=1)]
    for step in range(1, scenario.steps + 1):
        scenario.before_step(sim, step)
        sim.step()
        positions = np.asarray(sim.contamination_position, dtype=np.float64)
        centres.append(positions.mean(axis=1) if positions.shape[1] else np.full(2, np.nan))
    track = np.array(centres).T
    step_s = scenario.clock.time_step_s
    at_s = (drifter.time - drifter.time[0]) / np.timedelta64(1, "s")
    along = np.arange(track.shape[1]) * step_s
    position = np.array([np.interp(at_s, along, track[0]), np.interp(at_s, along, track[1])])
    lon, lat = scenario.georeference.lonlat_of(position)
    return np.asarray(lat), np.asarray(lon)


def score_drifters(spill: Any, drifters: list[Drifter] | str | os.PathLike[str],
                   particles: int = DEFAULT_PARTICLES) -> list[DrifterScore]:
    """Each drifter's Liu-Weisberg skill under the drift of ``spill`` (a Spill, or a ``Drift``), and persistence's.

    ``particles`` are released at each drifter's first fix; their centroid is the forecast.
    """
    drift = spill if callable(spill) else spill_drift(spill)
    tracks = read_drifters(drifters) if isinstance(drifters, (str, os.PathLike)) else drifters
    scores = []
    for drifter in tracks:
        lat, lon = forecast_track(drift, drifter, particles)
        if not np.all(np.isfinite(lat)):
            raise PelagrinError(f"the forecast of drifter {drifter.id} left the map before its last fix", USAGE)
        scores.append(DrifterScore(
            id=drifter.id,
            fixes=drifter.time.size,
            hours=float((drifter.time[-1] - drifter.time[0]) / np.timedelta64(1, "s")) / 3600.0,
            skill=liu_weisberg_skill(drifter.lon, drifter.lat, lon, lat),
            persistence=persistence_skill(drifter.lon, drifter.lat),
            forecast_lat=lat,
            forecast_lon=lon,
        ))
    return scores
