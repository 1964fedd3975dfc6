"""Where, when and how much oil a spill puts on the water: a family of releases that ``Spill`` takes.

- :class:`PointRelease`: oil at one point (or several), from a time, all at once or over a duration;
- :class:`OutlineRelease`: oil spread over the outline of a slick as it was seen;
- :class:`ScheduledRelease`: a table of releases over time at several points (:mod:`pelagrin_spill.observed.schedules`).

A spill of one point release (or several at the same time, for the same duration, each without an amount of
its own) shares its particles among its points in turn. Point releases at different times, or each with its
own amount, are a schedule: the particles, all carrying the same oil, are shared in proportion to the
amounts, and each release puts its own on the water at the step starts its time covers.
"""

from __future__ import annotations

import math
import numbers
from collections.abc import Sequence
from dataclasses import dataclass
from datetime import datetime
from typing import Any

from pelagrin_spill.errors import USAGE, PelagrinError
from pelagrin_spill.model.quantities import Amount, Moment, Seconds, amount, seconds, utc_datetime
from pelagrin_spill.observed.schedules import Episode, Schedule


@dataclass(frozen=True)
class PointRelease:
    """Oil put on the water at ``at``, a (latitude, longitude) pair in degrees (or a sequence of them).

    ``start`` is when it begins (default: the run's start); ``duration`` how long it lasts (default: all at
    once); ``amount`` the oil with its unit (``"1000m3"``, ``"2000bbl"``, ``"500t"``); ``particles`` how many
    particles carry it (default: the spill's ``particles`` and one per point).
    """

    at: tuple[float, float] | Sequence[tuple[float, float]]
    start: Moment | None = None
    duration: Seconds | None = None
    amount: Amount | None = None
    particles: int | None = None

    def points(self) -> list[tuple[float, float]]:
        """The release's points, checked."""
        given = self.at
        one = isinstance(given, Sequence) and len(given) == 2 and all(_is_figure(value) for value in given)
        return checked_points([given] if one else given, "releases")


@dataclass(frozen=True)
class OutlineRelease:
    """Oil spread over ``outline`` (a file, WKT text, polygons or a GeoDataFrame), as it was seen ``age`` after it
    was spilled; see :mod:`pelagrin_spill.observed.outlines`. ``thickness`` (``"0.1mm"``) or the attribute holding each
    polygon's (in metres), or ``bonn_code``, the attribute holding its appearance code, give the amount."""

    outline: Any
    thickness: str | None = None
    bonn_code: str | None = None
    bound: str | None = None
    age: Seconds | None = None
    crs: str | None = None
    particles: int | None = None


@dataclass(frozen=True)
class ScheduledRelease:
    """Releases over time at several points as a table says (a CSV file or a DataFrame; see
    :mod:`pelagrin_spill.observed.schedules`); the table gives the amount of oil."""

    table: Any
    particles: int | None = None


AnyRelease = PointRelease | OutlineRelease | ScheduledRelease


def _is_figure(value: Any) -> bool:
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def checked_points(points: Any, field: str) -> list[tuple[float, float]]:
    """(latitude, longitude) pairs of finite degrees, latitude first; PelagrinError naming ``field`` otherwise."""
    pairs_hint = "give (latitude, longitude) pairs, such as [(60.2, 5.0)]"
    if isinstance(points, (str, bytes)) or not isinstance(points, Sequence) or not len(points):
        raise PelagrinError.about("{" + field + "}: " + pairs_hint + ", not {points!r}", points=points)
    if len(points) == 2 and all(_is_figure(value) for value in points):
        raise PelagrinError.about("{" + field + "}: " + pairs_hint + ": {points!r} is one pair, not a list of them",
                                  points=tuple(points))
    checked = []
    for point in points:
        if (isinstance(point, (str, bytes)) or not isinstance(point, Sequence) or len(point) != 2
                or not all(_is_figure(value) for value in point)):
            raise PelagrinError.about("{" + field + "}: " + pairs_hint + "; {point!r} is not one", point=point)
        lat, lon = float(point[0]), float(point[1])
        if not (math.isfinite(lat) and math.isfinite(lon)):
            raise PelagrinError.about("{" + field + "} {lat:g} {lon:g}: not a position", lat=lat, lon=lon)
        if not -90.0 <= lat <= 90.0 or not -180.0 <= lon <= 360.0:
            swapped = " (the latitude comes first)" if -90.0 <= lon <= 90.0 else ""
            raise PelagrinError.about("{" + field + "} {lat:g} {lon:g}: a latitude lies in [-90, 90] and a "
                                      "longitude in [-180, 360]{swapped}", lat=lat, lon=lon, swapped=swapped)
        checked.append((lat, lon))
    return checked


@dataclass(frozen=True)
class PointSpill:
    """Point releases that share one time and duration: spill points released together (the shorthand form)."""

    points: list[tuple[float, float]]
    start: datetime | None
    duration_s: float | None
    amount: Amount | None
    particles: int | None


def point_spill_or_schedule(releases: Sequence[PointRelease], run_start: datetime | None) -> PointSpill | Schedule:
    """The releases as spill points released together, or as a schedule when their times or amounts differ."""
    timed = [(release, release.points(), _start(release), _duration_s(release)) for release in releases]
    starts = {start for _, _, start, _ in timed}
    durations = {duration for _, _, _, duration in timed}
    amounts = [release.amount for release in releases]
    together = (len(starts) == 1 and len(durations) == 1 and (len(releases) == 1 or not any(amounts))
                and (run_start is None or starts == {None} or starts == {run_start}))
    if together:
        counts = [release.particles for release in releases]
        return PointSpill(
            points=[point for _, points, _, _ in timed for point in points],
            start=next(iter(starts)),
            duration_s=next(iter(durations)),
            amount=amounts[0],
            particles=None if all(count is None for count in counts) else sum(count or 0 for count in counts),
        )
    return _schedule(timed, run_start)


def _schedule(timed: list[Any], run_start: datetime | None) -> Schedule:
    episodes = []
    for release, points, start, duration_s in timed:
        if release.amount is None:
            raise PelagrinError.about("{releases}: releases at different times or with their own amounts each "
                                      "need their amount, such as amount='100m3'")
        kind, value = amount(release.amount, "releases")
        if kind != "volume":
            raise PelagrinError.about("{releases}: releases at different times share the oil by volume: give "
                                      "{given!r} as a volume, such as '100m3' or '600bbl'", given=release.amount)
        begins = start if start is not None else run_start
        if begins is None:
            raise PelagrinError.about("{releases}: releases at different times each need their start, or the "
                                      "spill its {start}")
        episodes += [Episode(lat, lon, begins, duration_s or 0.0, value / len(points)) for lat, lon in points]
    places = [(episode.lat, episode.lon) for episode in episodes]
    if len(set(places)) != len(places):
        raise PelagrinError.about("{releases}: two releases at the same point: give one point release per point")
    return Schedule(tuple(sorted(episodes, key=lambda episode: episode.start)))


def _start(release: PointRelease) -> datetime | None:
    return None if release.start is None else utc_datetime(release.start, "releases")


def _duration_s(release: PointRelease) -> float | None:
    return None if release.duration is None else seconds(release.duration, "releases")


def only_releases(given: Any) -> list[AnyRelease]:
    """``given`` as a list of releases of this family; PelagrinError for anything else."""
    listed = [given] if isinstance(given, (PointRelease, OutlineRelease, ScheduledRelease)) else given
    if not isinstance(listed, Sequence) or isinstance(listed, (str, bytes)) or not listed:
        raise PelagrinError.about("{releases}: give a list of PointRelease, OutlineRelease or ScheduledRelease, "
                                  "not {given!r}", given=given)
    for release in listed:
        if not isinstance(release, (PointRelease, OutlineRelease, ScheduledRelease)):
            raise PelagrinError.about("{releases}: {kind} is not a release: give PointRelease, OutlineRelease or "
                                      "ScheduledRelease", kind=type(release).__name__)
    kinds = {type(release) for release in listed}
    if len(kinds) > 1 or (kinds != {PointRelease} and len(listed) > 1):
        raise PelagrinError.about("{releases}: one outline, one schedule, or point releases: not a mix",
                                  USAGE)
    return list(listed)
