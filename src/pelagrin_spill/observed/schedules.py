"""Releases over time at several points: a table of times and rates or amounts per release point.

A well that leaks for days at a changing rate, or several releases at
different places and times, are a table with one row per change:

- ``time``: when the row starts (UTC, ISO 8601 such as ``2010-04-20T22:00``);
- ``lat``, ``lon``: the release point, degrees north and east (a point is
  all the rows with its position);
- ``rate_m3_per_h``: the point releases this many cubic metres an hour from
  the row's time to the point's next row; a point's last row says when it
  stops, with a rate of 0;
- or ``amount_m3``: the point releases this many cubic metres at the row's time.

A row gives either a rate or an amount; the other cell may be empty. The
table is a CSV file or, in the library, a pandas DataFrame with the same
columns (or any mapping of column names to sequences).

Every particle carries the same amount of oil, the table's total over the
particles. Oil released at a rate is spread over its interval evenly, each
particle due at the middle of its share of the interval; a particle goes on
the water at the start of the step its time falls in, so the run's oil
released by any time differs from the table's by less than one step's worth
and one particle's.
"""

from __future__ import annotations

import csv
import math
import os
from dataclasses import dataclass
from datetime import datetime
from typing import Any

import numpy as np

from pelagrin_spill.errors import USAGE, PelagrinError
from pelagrin_spill.model.placed_release import whole_shares
from pelagrin_spill.model.quantities import utc_datetime

COLUMNS = ("time", "lat", "lon", "rate_m3_per_h", "amount_m3")


@dataclass(frozen=True)
class Episode:
    """Oil released at one point from ``start`` for ``duration_s`` (0: all at once), ``volume_m3`` in all."""

    lat: float
    lon: float
    start: datetime
    duration_s: float
    volume_m3: float


@dataclass(frozen=True)
class Schedule:
    """The table's releases, in the order of their start."""

    episodes: tuple[Episode, ...]

    @property
    def volume_m3(self) -> float:
        return float(sum(episode.volume_m3 for episode in self.episodes))

    @property
    def first_time(self) -> datetime:
        return min(episode.start for episode in self.episodes)

    def points(self) -> list[tuple[float, float]]:
        """The release points (lat, lon), each once, in the order they first appear."""
        return list(dict.fromkeys((episode.lat, episode.lon) for episode in self.episodes))

    def released_by_m3(self, start: datetime, seconds: float) -> float:
        """Oil (m^3) the table has released ``seconds`` after ``start``."""
        total = 0.0
        for episode in self.episodes:
            since = seconds - (episode.start - start).total_seconds()
            if since < 0:
                continue
            share = 1.0 if episode.duration_s == 0 or since >= episode.duration_s else since / episode.duration_s
            total += episode.volume_m3 * share
        return total

    def particle_times(self, particles: int, start: datetime) -> tuple[np.ndarray, np.ndarray]:
        """Each particle's release time (s after ``start``) and its episode's index, in time order."""
        volumes = np.array([episode.volume_m3 for episode in self.episodes])
        counts = whole_shares(volumes, particles)
        times, owners = [], []
        for index, (episode, count) in enumerate(zip(self.episodes, counts)):
            offset = (episode.start - start).total_seconds()
            if offset < 0:
                raise PelagrinError(f"the schedule releases oil at {episode.start:%Y-%m-%dT%H:%M}, before the run "
                                    f"starts at {start:%Y-%m-%dT%H:%M}", USAGE)
            middles = (np.arange(count) + 0.5) / max(count, 1)
            times.append(offset + middles * episode.duration_s)
            owners.append(np.full(count, index))
        at, owner = np.concatenate(times), np.concatenate(owners)
        order = np.argsort(at, kind="stable")
        return at[order], owner[order]



def read_schedule(table: Any) -> Schedule:
    """The schedule in a CSV file (a path) or a table (a pandas DataFrame, or a mapping of columns), or as it is."""
    if isinstance(table, Schedule):
        return table
    columns = _columns(table)
    missing = [name for name in ("time", "lat", "lon") if name not in columns]
    if missing or not ({"rate_m3_per_h", "amount_m3"} & set(columns)):
        raise PelagrinError(f"a release schedule has the columns time, lat, lon and rate_m3_per_h or amount_m3; "
                            f"this one has {', '.join(columns) or 'none'}", USAGE)
    rows = len(columns["time"])
    if rows == 0:
        raise PelagrinError("the release schedule has no rows", USAGE)
    by_point: dict[tuple[float, float], list[tuple[datetime, float | None, float | None]]] = {}
    for row in range(rows):
        rate = _number(columns.get("rate_m3_per_h"), row)
        amount = _number(columns.get("amount_m3"), row)
        if (rate is None) == (amount is None):
            raise PelagrinError(f"row {row + 1} of the schedule needs a rate or an amount, and not both", USAGE)
        if (rate if rate is not None else amount) < 0:  # type: ignore[operator]
            raise PelagrinError(f"row {row + 1} of the schedule releases a negative amount", USAGE)
        point = (float(columns["lat"][row]), float(columns["lon"][row]))
        by_point.setdefault(point, []).append((utc_datetime(columns["time"][row], "schedule"), rate, amount))
    episodes = []
    for (lat, lon), entries in by_point.items():
        entries.sort(key=lambda entry: entry[0])
        for index, (time, rate, amount) in enumerate(entries):
            if amount is not None:
                if amount > 0:
                    episodes.append(Episode(lat, lon, time, 0.0, amount))
                continue
            assert rate is not None
            if rate == 0:
                continue
            later = [entry[0] for entry in entries[index + 1:] if entry[1] is not None]
            if not later:
                raise PelagrinError(f"the release at {lat:g} {lon:g} goes on at {rate:g} m3/h from "
                                    f"{time:%Y-%m-%dT%H:%M} with no row to end it: end it with a rate of 0", USAGE)
            seconds = (later[0] - time).total_seconds()
            episodes.append(Episode(lat, lon, time, seconds, rate * seconds / 3600.0))
    if not episodes:
        raise PelagrinError("the release schedule releases no oil", USAGE)
    return Schedule(tuple(sorted(episodes, key=lambda episode: episode.start)))


def _columns(table: Any) -> dict[str, list[Any]]:
    if isinstance(table, (str, os.PathLike)):
        try:
            with open(table, newline="", encoding="utf-8") as file:
                rows = list(csv.DictReader(file, skipinitialspace=True))
        except OSError as error:
            raise PelagrinError(f"cannot read the schedule {os.fspath(table)}: {error.strerror}", USAGE) from None
        names = list(rows[0]) if rows else []
        return {name.strip(): [row[name] for row in rows] for name in names}
    if hasattr(table, "to_dict"):  # a pandas DataFrame
        return {str(name): list(values) for name, values in table.to_dict(orient="list").items()}
    return {str(name): list(values) for name, values in dict(table).items()}


def _number(column: list[Any] | None, row: int) -> float | None:
    if column is None:
        return None
    value = column[row]
    if value is None or (isinstance(value, str) and not value.strip()):
        return None
    number = float(value)
    return None if math.isnan(number) else number
