"""Fuel left in a run, which the simulator does not expose.

The particle count cannot tell it (particles also leave the map), but
emission does not depend on where particles are: every step each source with
fuel adds ``flow`` to a shared single-precision accumulator and emits while
``accumulator * dt > 1``, each attempt costing 1.0 of it and one unit of
fuel. This ledger replays that bookkeeping. The only attempt that costs no
fuel is a spawn that falls outside the map, which the simulator reports on
its standard output; the caller passes how many it saw after each step.
"""

from __future__ import annotations

import math
import struct

_FLOAT32 = struct.Struct("f")


def _as_float32(value: float) -> float:
    # Round a double to the nearest single, as a C++ cast to float does
    # (which gives an infinity where the value is too large for a single).
    try:
        return float(_FLOAT32.unpack(_FLOAT32.pack(value))[0])
    except OverflowError:
        return math.copysign(math.inf, value)


class FuelLedger:
    """Replays the emission budget of one simulator, step by step.

    Exact as long as no spawn falls outside the map in the step in which the
    fuel runs out (then the simulator keeps trying where the ledger stops).
    """

    def __init__(self, fuel: int, flow: float, dt: float, sources: int) -> None:
        self.fuel = int(fuel)
        self.emitted = 0
        self._flow = float(flow)
        self._dt = float(dt)
        self._sources = int(sources)
        self._accumulator = 0.0  # always a value representable in float32

    def step(self, spawned_outside: int = 0) -> int:
        """Account for one simulator step; returns the particles it emitted."""
        attempts = 0
        for _ in range(self._sources):
            left = self.fuel - attempts
            if left <= 0:
                continue
            self._accumulator = _as_float32(self._accumulator + self._flow)
            attempts += self._attempts(left)
        emitted = max(0, attempts - spawned_outside)
        self.fuel -= emitted
        self.emitted += emitted
        return emitted

    def _attempts(self, left: int) -> int:
        """One source's emission loop: attempt while ``accumulator * dt > 1`` and fuel is left."""
        accumulator, dt = self._accumulator, self._dt
        if 0.0 < dt <= 1.5 and math.isfinite(accumulator) and accumulator < 2.0**24:
            # Every value the loop takes 1.0 from exceeds 1 / dt >= 2/3, and for
            # 0.5 <= a < 2**24 the single a - 1 is exact: the loop subtracts
            # whole numbers without rounding, so its length can be counted at
            # once (a - k times dt only falls as k grows; this is a loop that
            # would otherwise run once per particle).
            count = max(0, math.floor(accumulator - 1.0 / dt))
            while count > 0 and not (accumulator - (count - 1)) * dt > 1.0:
                count -= 1
            while (accumulator - count) * dt > 1.0:
                count += 1
            count = min(count, left)
            self._accumulator = accumulator - count
            return count
        count = 0
        while self._accumulator * self._dt > 1.0 and count < left:
            count += 1
            self._accumulator = _as_float32(self._accumulator - 1.0)
        return count
