"""Boats that skim oil: how much a skimmer takes off the water in a step, and which particles that is.

A skimming boat advances through the oil of its cell at ``skim_speed_knots``
with a sweep of ``swath_m``; in a step of ``step_s`` seconds it meets the oil
of the strip it sweeps,

    met = swath_m * skim_speed * step_s * thickness of its cell   (m^3),

and recovers ``efficiency`` of it (the share of the oil met that the boom
and skimmer hold: the rest escapes under the boom or around it), at most its
``recovery_rate_m3_h`` (the pump's rate) and at most the oil on the cell.
Recovered oil leaves the water as whole particles, taken from those on the
cell in the order of their ids (a deterministic choice); the share of a
particle that does not make a whole one is carried over to the boat's next
skim of the same episode, so nothing is lost or made up by rounding.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

KNOT_M_S = 1852.0 / 3600.0


@dataclass(frozen=True)
class Skimmer:
    """A response vessel: its transit and skimming speeds, its sweep and its pump."""

    speed_knots: float = 10.0  # transit
    skim_speed_knots: float = 0.75  # through the oil: above about a knot oil escapes under a boom
    swath_m: float = 50.0
    recovery_rate_m3_h: float = 100.0
    efficiency: float = 0.3

    def __post_init__(self) -> None:
        for name in ("speed_knots", "skim_speed_knots", "swath_m", "recovery_rate_m3_h"):
            value = getattr(self, name)
            if not (math.isfinite(value) and value > 0):
                raise ValueError(f"{name} must be a positive number, got {value!r}")
        if not 0 <= self.efficiency <= 1:
            raise ValueError(f"efficiency must lie in [0, 1], got {self.efficiency!r}")

    @property
    def speed_m_s(self) -> float:
        return self.speed_knots * KNOT_M_S

    def recoverable_m3(self, thickness_m: float, step_s: float) -> float:
        """Volume one skim of ``step_s`` seconds recovers from oil of ``thickness_m``, before the cell's limit."""
        met = self.swath_m * self.skim_speed_knots * KNOT_M_S * step_s * thickness_m
        return min(self.efficiency * met, self.recovery_rate_m3_h * step_s / 3600.0)


def particles_to_take(positions: np.ndarray, ids: np.ndarray, cell: np.ndarray, count: int) -> np.ndarray:
    """Ids of up to ``count`` particles on ``cell`` (x, y), lowest ids first; ``positions`` the simulator's (2, N)."""
    on_cell = np.flatnonzero((np.floor(positions[0]) == cell[0]) & (np.floor(positions[1]) == cell[1]))
    chosen = on_cell[np.argsort(ids[on_cell], kind="stable")[:count]]
    return np.asarray(ids[chosen], dtype=np.int64)
