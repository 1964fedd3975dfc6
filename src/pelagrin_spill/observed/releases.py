"""A run's release from what was seen or reported: an outline drawn of a slick, or a schedule of releases.

Either replaces the spill points (``at``/``cells``): the outline's
particles start where it was drawn, the schedule's at its release points. The
run still needs one source per point for its cap and its cell sizes: an
outline gets one, at a particle of it on the sea, a schedule one per release
point. An outline with a thickness, and a schedule, give the amount of oil
themselves, as the named oil's ``volume_m3`` or, without one, the
``oil_volume`` that sets the cap; giving that amount as well is refused.
"""

from __future__ import annotations

from dataclasses import dataclass, replace
from typing import Any

import numpy as np

from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.io.map_file import SEA
from pelagrin_spill.model.placed_release import PlacedRelease


@dataclass(frozen=True)
class ObservedRelease:
    """Where each particle starts (lat, lon) and when (seconds after the run's start; None: all at the start)."""

    lat: np.ndarray
    lon: np.ndarray
    times_s: np.ndarray | None
    age_s: float
    kind: str
    outline: tuple[np.ndarray, ...] = ()  # the outline's outer rings (lon, lat), drawn on the pictures

    def release(self, georef: Any, time_step_s: float) -> PlacedRelease:
        positions = map_positions(georef, self.lat, self.lon)
        steps = (np.zeros(self.lat.size, dtype=np.int64) if self.times_s is None
                 else np.floor(np.round(self.times_s / time_step_s, 9)).astype(np.int64))
        return PlacedRelease(points=positions, particles=self.lat.size, time_step_s=time_step_s,
                             release_steps=steps, age_s=self.age_s, kind=self.kind, outline=self.outline)


def map_positions(georef: Any, lat: np.ndarray, lon: np.ndarray) -> np.ndarray:
    """Simulator positions (2 x N, float64) of points in degrees on a map of either kind."""
    return np.asarray(georef.positions_of(lat, lon))


def on_sea(georef: Any, grid: np.ndarray) -> Any:
    """``keep(lon, lat)``: True for points in the map's sea cells."""
    cols, rows = grid.shape

    def keep(lon: np.ndarray, lat: np.ndarray) -> np.ndarray:
        x, y = map_positions(georef, lat, lon)
        inside = (x >= 0) & (x < cols) & (y >= 0) & (y < rows)
        sea = np.zeros(x.size, dtype=bool)
        sea[inside] = grid[x[inside].astype(np.int64), y[inside].astype(np.int64)] == SEA
        return sea

    return keep


def with_observed_release(options: Any, grid: np.ndarray, georef: Any) -> tuple[Any, ObservedRelease | None]:
    """The options with the outline's or schedule's points and amount, and the release; ``(options, None)`` without."""
    outline, schedule = getattr(options, "outline", None), getattr(options, "schedule", None)
    if outline is None and schedule is None:
        return options, None
    field = "{outline}" if outline is not None else "{schedule}"
    if outline is not None and schedule is not None:
        raise PelagrinError.about("{outline} and {schedule} both say where the oil starts: give one")
    if georef is None:
        raise PelagrinError.about(field + " needs a georeferenced map")
    if options.spill is not None or options.source is not None:
        raise PelagrinError.about(field + " says where the oil starts, so {at} and {cells} are left out")
    if options.release_duration is not None or options.rate is not None:
        raise PelagrinError.about(field + " says when the oil is released, so {release_duration} and {rate} are "
                                  "left out")
    if outline is not None:
        return _outline_release(options, grid, georef)
    return _schedule_release(options, grid, georef)


def _outline_release(options: Any, grid: np.ndarray, georef: Any) -> tuple[Any, ObservedRelease]:
    from pelagrin_spill.observed.outlines import outline_rings, polygon_thicknesses, read_outline, seed_outline

    frame = read_outline(options.outline, options.outline_crs)
    thicknesses = polygon_thicknesses(frame, options.outline_thickness, options.outline_bonn_code,
                                      options.outline_bound or "lower")
    particles = 1 + max(options.source_fuel, 0)
    age = float(options.outline_age or 0.0)
    seeded = seed_outline(frame, particles, thicknesses, options.seed, on_sea(georef, grid), age)
    point = _sea_source_point(georef, grid, seeded.lat, seeded.lon)
    changed = replace(options, spill=[list(point)])
    if seeded.volume_m3 is not None:
        changed = _with_amount(changed, seeded.volume_m3, "{outline} with a thickness")
    return changed, ObservedRelease(seeded.lat, seeded.lon, None, age, "outline", outline_rings(frame))


def _schedule_release(options: Any, grid: np.ndarray, georef: Any) -> tuple[Any, ObservedRelease]:
    from pelagrin_spill.observed.schedules import read_schedule

    schedule = read_schedule(options.schedule)
    start = options.start if options.start is not None else schedule.first_time
    points = schedule.points()
    particles = len(points) + max(options.source_fuel, 0)
    times, owners = schedule.particle_times(particles, start)
    lat = np.array([schedule.episodes[owner].lat for owner in owners])
    lon = np.array([schedule.episodes[owner].lon for owner in owners])
    changed = replace(options, start=start, spill=[[lat_, lon_] for lat_, lon_ in points])
    changed = _with_amount(changed, schedule.volume_m3, "{schedule}")
    return changed, ObservedRelease(lat, lon, times, 0.0, "schedule")


def _with_amount(options: Any, volume_m3: float, what: str) -> Any:
    if options.oil is not None or options.oil_file is not None:
        if options.volume is not None or options.mass is not None:
            raise PelagrinError.about(what + " gives the amount of oil, so {volume_m3} and {mass_kg} are left out")
        return replace(options, volume=volume_m3)
    if options.oil_volume is not None or options.particle_volume is not None:
        raise PelagrinError.about(what + " gives the amount of oil, so {oil_volume} and {particle_volume} are "
                                  "left out")
    return replace(options, oil_volume=volume_m3)


def _sea_source_point(georef: Any, grid: np.ndarray, lat: np.ndarray, lon: np.ndarray) -> tuple[float, float]:
    """A particle's position whose source cell (the nearest cell corner's) is on the sea."""
    for la, lo in zip(lat, lon):
        try:
            x, y = georef.source_cell(float(la), float(lo))
        except ValueError:
            continue
        if grid[x, y] == SEA:
            return float(la), float(lo)
    raise PelagrinError.about("{outline} lies wholly on land or off the map")
