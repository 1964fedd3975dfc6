"""Quantities as the library takes them, each with its unit, and refused in one line naming the field.

Times and durations are text (``"48h"``, ``"30min"``), ``timedelta``, ``numpy.timedelta64`` or
``datetime64``; amounts, thicknesses and lengths are text with their unit (``"2000bbl"``, ``"500t"``,
``"1mm"``, ``"2km"``). A bare number is taken only where the field's name says its unit
(``volume_m3``, ``mass_kg``): elsewhere it could mean seconds, hours or steps, and is refused.
"""

from __future__ import annotations

import datetime as dt
import math
from typing import Any, Union

import numpy as np

from pelagrin_spill.errors import USAGE, PelagrinError
from pelagrin_spill.model.units import (
    LENGTH_UNITS,
    MASS_UNITS,
    THICKNESS_MM_UNITS,
    THICKNESS_UNITS,
    VOLUME_UNITS,
    parse_duration,
    parse_start,
    parse_with_unit,
)

Seconds = Union[dt.timedelta, np.timedelta64, str]
"""A duration: a ``timedelta``, a ``numpy.timedelta64`` or text such as ``"1h30min"``."""

Moment = Union[dt.datetime, dt.date, np.datetime64, str]
"""A moment: a ``datetime`` (naive ones are UTC), a ``numpy.datetime64`` (UTC) or ISO text, ``"2010-04-20T22:00"``."""

Amount = str
"""An amount of oil with its unit: a volume (``"1000m3"``, ``"2000bbl"``, ``"500l"``) or a mass (``"500t"``, ``"2e5kg"``)."""


def _is_number(value: Any) -> bool:
    # numpy's timedelta64 is an integer type to numpy, and a duration here.
    return (isinstance(value, (int, float, np.integer, np.floating))
            and not isinstance(value, (bool, np.timedelta64)))


def _refused(field: str, problem: str, **values: Any) -> PelagrinError:
    return PelagrinError.about("{" + field + "}: " + problem, USAGE, **values)


def seconds(value: Seconds, field: str) -> float:
    """``value`` in seconds, a positive finite duration; PelagrinError naming ``field`` otherwise."""
    if _is_number(value):
        raise _refused(field, "{value!r} has no unit: give text such as '{value:g}h' or '{value:g}min', "
                       "or a timedelta", value=value)
    if isinstance(value, str):
        try:
            return parse_duration(value)
        except ValueError as error:
            raise _refused(field, "{error}", error=error) from None
    if isinstance(value, np.timedelta64):
        if np.isnat(value):
            raise _refused(field, "not a time (NaT)")
        total = float(value / np.timedelta64(1, "us")) / 1e6
    elif isinstance(value, dt.timedelta):
        total = value.total_seconds()
    else:
        raise _refused(field, "a {kind} is no duration: give text such as '6h', a timedelta or a "
                       "numpy.timedelta64", kind=type(value).__name__)
    if not (math.isfinite(total) and total > 0):
        raise _refused(field, "{value} is not a positive duration", value=value)
    return total


def utc_datetime(value: Moment, field: str) -> dt.datetime:
    """``value`` as a naive ``datetime`` in UTC, as the run's clock keeps it."""
    if isinstance(value, str):
        try:
            return parse_start(value)
        except ValueError as error:
            raise _refused(field, "{error}", error=error) from None
    if isinstance(value, np.datetime64):
        if np.isnat(value):
            raise _refused(field, "not a time (NaT)")
        moment = value.astype("datetime64[us]").item()
        if not isinstance(moment, dt.datetime):
            raise _refused(field, "{value} lies outside the years a datetime can hold", value=value)
        return moment
    if isinstance(value, dt.datetime):
        if value.tzinfo is not None:
            return value.astimezone(dt.timezone.utc).replace(tzinfo=None)
        return value
    if isinstance(value, dt.date):
        return dt.datetime(value.year, value.month, value.day)
    raise _refused(field, "give a datetime, a numpy.datetime64 or ISO text such as '2010-04-20T22:00', "
                   "not a {kind}", kind=type(value).__name__)


def amount(value: Amount, field: str) -> tuple[str, float]:
    """``("volume", m^3)`` or ``("mass", kg)`` of an amount of oil given with its unit."""
    if not isinstance(value, str):
        raise _refused(field, "{value!r} has no unit: give text such as '1000m3', '2000bbl' or '500t'",
                       value=value)
    for kind, units in (("volume", VOLUME_UNITS), ("mass", MASS_UNITS)):
        try:
            return kind, parse_with_unit(value, units)[0]
        except ValueError:
            continue
    raise _refused(field, "{value!r} is no amount of oil such as '1000m3', '2000bbl', '500l', '500t' or "
                   "'2e5kg'", value=value)


def _with_unit(value: Any, field: str, units: dict[str, float], example: str) -> float:
    if not isinstance(value, str):
        raise _refused(field, "{value!r} has no unit: give text such as {example!r}", value=value, example=example)
    try:
        return parse_with_unit(value, units)[0]
    except ValueError as error:
        raise _refused(field, "{error}", error=error) from None


def thickness_m(value: str, field: str) -> float:
    """A thickness given with its unit (``"1mm"``, ``"50um"``, ``"0.001m"``), in metres."""
    return _with_unit(value, field, THICKNESS_UNITS, "1mm")


def thickness_mm(value: str, field: str) -> float:
    """A thickness given with its unit, in millimetres."""
    return _with_unit(value, field, THICKNESS_MM_UNITS, "1mm")


def length_m(value: str, field: str) -> float:
    """A length given with its unit (``"2km"``, ``"500m"``), in metres."""
    return _with_unit(value, field, LENGTH_UNITS, "2km")


def number(value: Any, field: str, low: float, high: float = math.inf, low_open: bool = False) -> float:
    """``value`` as a finite number in its range (``low`` excluded when ``low_open``)."""
    problem = None
    if not _is_number(value):
        problem = "give a number, not {value!r}"
    else:
        figure = float(value)
        above = figure > low if low_open else figure >= low
        if not (math.isfinite(figure) and above and figure <= high):
            bound = "above {low:g}" if low_open else "at least {low:g}"
            problem = "{value!r} is not a number " + bound + ("" if high == math.inf else " and at most {high:g}")
    if problem is not None:
        raise _refused(field, problem, value=value, low=low, high=high)
    return float(value)


def whole(value: Any, field: str, low: int, high: int) -> int:
    """``value`` as a whole number from ``low`` to ``high``."""
    if isinstance(value, bool) or not _is_number(value) or int(value) != value or not low <= int(value) <= high:
        raise _refused(field, "{value!r} is not a whole number from {low} to {high}", value=value, low=low,
                       high=high)
    return int(value)
