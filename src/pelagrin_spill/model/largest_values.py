"""The largest values a spill, a current or a wind can take: beyond them an input is a mistake, not the sea.

One place for each limit, so that a forcing file and a command-line option
are held to the same one; beside them the simulator's own integer limit and
how large a run's results and memory may grow.
"""

from __future__ import annotations

# The simulator counts particles, steps, ids and seeds in int32.
INT32_MAX = 2**31 - 1

# Bytes of arrays a result file may hold when loaded, unless the user allows more.
OUTPUT_LIMIT = 2_000_000_000
# What a command may hold at its peak unless the user allows more: the same bound as a result file's.
MEMORY_LIMIT = OUTPUT_LIMIT

# The oil industry's barrel: 42 US gallons.
BARREL_M3 = 0.158987294928

# The fastest ocean currents (western boundary currents, tidal races such as
# Saltstraumen) stay below 10 m/s; a larger speed in a file is almost always
# an undeclared fill value or a unit slip.
LARGEST_CURRENT_M_S = 20.0
# The strongest measured surface gust is 113 m/s (Barrow Island, 1996).
LARGEST_WIND_M_S = 150.0
# Surface Stokes drift stays below about 0.5 m/s even under storm waves; ten times that is a unit slip.
LARGEST_STOKES_DRIFT_M_S = 5.0

# The largest oil spill recorded, the 1991 Gulf War spill in the Persian Gulf,
# is put at 4 to 11 million barrels by the estimates published since (the
# Deepwater Horizon blowout of 2010 released about 4.9 million); ten times the
# largest estimate, about 17.5 million m^3, leaves room for any scenario a
# planner means and refuses a slip of the exponent.
LARGEST_SPILL_M3 = 10 * 11e6 * BARREL_M3
# The same as a mass: no floating oil is denser than water.
LARGEST_SPILL_KG = LARGEST_SPILL_M3 * 1000.0


def beyond_largest_spill(text: str, largest_shown: str) -> str:
    """Why the amount ``text`` is no spill anyone means; ``largest_shown`` is the limit in the amount's units."""
    return f"{text!r} is more than ten times the largest spill ever recorded ({largest_shown} at most)"


def current_too_fast(east_m_s: float, north_m_s: float) -> str | None:
    """Why a current of these components is no real current, or None if it could be."""
    speed = (east_m_s**2 + north_m_s**2) ** 0.5
    if speed > LARGEST_CURRENT_M_S:
        return f"a current of {speed:.3g} m/s is faster than any real current ({LARGEST_CURRENT_M_S:g} m/s at most)"
    return None
