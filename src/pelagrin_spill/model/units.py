"""Physical quantities and the simulator's own units, one conversion per function.

The simulator works in cells and in its own time unit: a particle moves by
``dt * (kw * wind + kc * current)`` plus a random walk of ``gamma`` times a
uniform draw from [-2, 2) per axis, and each source adds ``flow`` to an
emission account every step. When a run is set up in physical units the
command makes the simulator's time unit the second (``dt`` is the time step
in seconds), gives it velocities in cells per second, and derives ``gamma``
and ``flow`` from a diffusivity and a release rate with the functions here.

Directions: x is east, y is north. Wind is given as meteorologists give it,
by the direction it blows FROM, in degrees clockwise from north (a wind
"from 135" is a south-easterly, blowing towards the north-west). Currents
are given as components towards east and north, as ocean models give them.
"""

from __future__ import annotations

import math
import re
from datetime import datetime, timezone

from pelagrin_spill.model.largest_values import BARREL_M3

SECONDS_PER_HOUR = 3600.0

# A fixed start for runs not tied to any date: the same options give the same
# files whenever they are run, which a default of "now" would break.
DEFAULT_START = datetime(2000, 1, 1, 0, 0, 0)
# Times as CF writes them and as the forcing reads them.
SECONDS_SINCE_1970 = "seconds since 1970-01-01 00:00:00"

_DURATION_UNITS = {"s": 1.0, "sec": 1.0, "min": 60.0, "h": 3600.0, "d": 86400.0}
_DURATION_PART = re.compile(r"(\d+(?:\.\d*)?|\.\d+)\s*(s|sec|min|h|d)", re.IGNORECASE)


def parse_duration(text: str) -> float:
    """Seconds in a duration such as ``30min``, ``1h``, ``1h30min``, ``2.5d`` or ``90s``.

    A unit is required (a bare number could mean steps, seconds or hours).
    Raises ValueError unless the result is a positive finite number.
    """
    compact = text.strip().replace(" ", "")
    if compact.startswith("-") and _is_duration(compact[1:]):
        raise ValueError(f"{text!r} is negative: a duration runs forward, such as {compact[1:]}")
    position, total = 0, 0.0
    for match in _DURATION_PART.finditer(compact):
        if match.start() != position:
            break
        total += float(match.group(1)) * _DURATION_UNITS[match.group(2).lower()]
        position = match.end()
    if position == 0 or position != len(compact):
        raise ValueError(f"{text!r} is not a duration such as 30min, 1h, 1h30min, 2d or 90s")
    if not (math.isfinite(total) and total > 0):
        raise ValueError(f"{text!r} is not a positive duration")
    return total


def _is_duration(text: str) -> bool:
    try:
        parse_duration(text)
    except ValueError:
        return False
    return True


# Amounts, thicknesses and lengths with their unit, in the base unit of their kind (m^3, kg, m).
_NUMBER = r"((?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?)"
VOLUME_UNITS = {"m3": 1.0, "m^3": 1.0, "l": 1e-3, "bbl": BARREL_M3}
MASS_UNITS = {"kg": 1.0, "t": 1000.0, "tonne": 1000.0, "tonnes": 1000.0}
THICKNESS_UNITS = {"m": 1.0, "mm": 1e-3, "um": 1e-6, "µm": 1e-6}
# The same in millimetres, so that "2mm" is 2 mm to the bit, as the command's bare 2 is.
THICKNESS_MM_UNITS = {"m": 1000.0, "mm": 1.0, "um": 1e-3, "µm": 1e-3}
LENGTH_UNITS = {"m": 1.0, "km": 1000.0}


def parse_with_unit(text: str, units: dict[str, float]) -> tuple[float, str]:
    """``(value in the base unit, unit as given)`` of text such as ``2000bbl`` or ``0.5 mm``, for a unit of ``units``.

    Raises ValueError for text that is no positive finite number followed by one of them.
    """
    match = re.fullmatch(_NUMBER + r"\s*([a-zµ^0-9]+)", text.strip(), re.IGNORECASE)
    unit = None if match is None else match.group(2).lower()
    if match is None or unit not in units:
        names = ", ".join(units)
        raise ValueError(f"{text!r} is not a positive number with one of the units {names}")
    value = float(match.group(1)) * units[unit]
    if not (math.isfinite(value) and value > 0):
        raise ValueError(f"{text!r} is not a positive amount")
    return value, unit


def parse_thickness(text: str, units: dict[str, float] = THICKNESS_UNITS) -> float:
    """A thickness such as ``1mm``, ``50um`` or ``0.001m`` in metres (or the base of ``units``); a bare number
    is millimetres.

    The command's options take bare numbers in millimetres, the unit of the thinnest layers a cell holds and of
    sheens seen from the air alike; the library asks for the unit.
    """
    if re.fullmatch(_NUMBER, text.strip(), re.IGNORECASE):
        text = f"{text.strip()}mm"
    return parse_with_unit(text, units)[0]


def parse_start(text: str) -> datetime:
    """An ISO 8601 date or date and time, as a naive datetime in UTC.

    ``2010-04-20``, ``2010-04-20T22:00``, ``2010-04-20 22:00:00Z`` and
    ``2010-04-20T17:00-05:00`` are accepted; a time without an offset is UTC.
    """
    cleaned = text.strip()
    if cleaned.endswith(("Z", "z")):
        cleaned = cleaned[:-1] + "+00:00"
    try:
        moment = datetime.fromisoformat(cleaned)
    except ValueError:
        raise ValueError(f"{text!r} is not an ISO date and time such as 2010-04-20T22:00") from None
    if moment.tzinfo is not None:
        moment = moment.astimezone(timezone.utc).replace(tzinfo=None)
    return moment


def steps_for(duration_s: float, time_step_s: float) -> int:
    """Steps needed to cover a duration; a remainder costs one more step, never one less."""
    # The small slack keeps 48h / 30min at 96 despite rounding in the division.
    return max(1, math.ceil(duration_s / time_step_s - 1e-9))


def random_walk_gamma(diffusivity: float, time_step_s: float, cell_width_m: float, cell_height_m: float) -> float:
    """The walk amplitude ``gamma`` (cells) that spreads particles with ``diffusivity`` (m^2/s).

    Each axis moves by a uniform draw from [-2 gamma, 2 gamma), of variance
    4/3 gamma^2 cells^2. Diffusion over a time step gives each axis a variance
    of 2 K dt m^2. One gamma serves both axes, so it is chosen to make the mean
    squared displacement of a step, summed over both axes, exact:
    4/3 gamma^2 (w^2 + h^2) = 4 K dt. On square cells of size d that is the
    per-axis identity 4/3 gamma^2 = 2 K dt / d^2.
    """
    return math.sqrt(3.0 * diffusivity * time_step_s / (cell_width_m**2 + cell_height_m**2))


def cells_per_second(speed_m_per_s: float, cell_size_m: float) -> float:
    """A velocity component in cells per second, the simulator's unit in a physical run."""
    return speed_m_per_s / cell_size_m


def cells_per_step(speed_m_per_s: float, time_step_s: float, cell_size_m: float) -> float:
    """How many cells a velocity component carries a particle in one time step."""
    return cells_per_second(speed_m_per_s, cell_size_m) * time_step_s


def wind_towards(speed_m_per_s: float, from_degrees: float) -> tuple[float, float]:
    """(east, north) components of a wind of ``speed`` blowing FROM ``from_degrees``.

    Degrees count clockwise from north: a wind from 90 (an easterly) blows
    towards the west, so its east component is negative.
    """
    angle = math.radians(from_degrees)
    return -speed_m_per_s * math.sin(angle), -speed_m_per_s * math.cos(angle)


def wind_from_degrees(east_m_per_s: float, north_m_per_s: float) -> float:
    """The direction, in [0, 360), that a wind of these components blows FROM (inverse of ``wind_towards``)."""
    return math.degrees(math.atan2(-east_m_per_s, -north_m_per_s)) % 360.0


def flow_per_step(particles_per_hour: float, time_step_s: float) -> float:
    """The simulator's ``flow``: particles a source releases per step at a rate per hour."""
    return particles_per_hour * time_step_s / SECONDS_PER_HOUR
