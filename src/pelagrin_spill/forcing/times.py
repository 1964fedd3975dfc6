"""Forcing times as seconds since 1970-01-01 00:00 UTC, and how they are shown.

Files are opened with every CF time decoded to a cftime object, whatever its
date or calendar, so one conversion serves all of them. Only calendars of
real dates are accepted: a run starts at a real date and time.
"""

from __future__ import annotations

import datetime as dt

import numpy as np

from pelagrin_spill.forcing.errors import ForcingError
from pelagrin_spill.model.units import SECONDS_SINCE_1970

REAL_CALENDARS = ("standard", "gregorian", "proleptic_gregorian")
_EPOCH = dt.datetime(1970, 1, 1)


def to_seconds(values: np.ndarray, what: str) -> np.ndarray:
    """Decoded time values (cftime objects) as float64 seconds since 1970."""
    import cftime  # loaded with the forcing files it reads, not with every run

    values = np.asarray(values)
    if values.dtype != object or not values.size or not all(isinstance(v, cftime.datetime) for v in values.flat):
        raise ForcingError(f"{what}: its time axis is not a CF time (units such as 'hours since 2000-01-01')")
    calendar = str(values.flat[0].calendar)
    if calendar not in REAL_CALENDARS:
        raise ForcingError(
            f"{what}: its times use the {calendar!r} calendar; only real dates ({', '.join(REAL_CALENDARS)}) "
            "can be matched to a run"
        )
    return np.asarray(cftime.date2num(list(values.flat), SECONDS_SINCE_1970, calendar=calendar), dtype=np.float64)


def show(seconds: float) -> str:
    """A time as ``YYYY-MM-DD HH:MM`` (with seconds when it has them), for messages."""
    try:
        moment = _EPOCH + dt.timedelta(seconds=float(seconds))
    except OverflowError:  # past the calendar's year 9999, where a run of billions of steps ends
        return f"{float(seconds) / 86400.0:.6g} days after 1970-01-01"
    return moment.strftime("%Y-%m-%d %H:%M:%S" if moment.second or moment.microsecond else "%Y-%m-%d %H:%M")


def from_datetime(moment: dt.datetime) -> float:
    """A naive (taken as UTC) or aware datetime as seconds since 1970."""
    if moment.tzinfo is not None:
        moment = moment.astimezone(dt.timezone.utc).replace(tzinfo=None)
    return (moment - _EPOCH).total_seconds()
