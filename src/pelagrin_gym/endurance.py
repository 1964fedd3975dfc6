"""Drones that must come home: endurance, a base each, and a return code.

A drone leaves its base (the middle of the cell it starts on: a launch
vessel or a shore station there) with ``endurance_s`` of flight. Every step
it ends away from its base costs it the step; a step that ends on its base
lands it, and it is ready again, with full endurance (a battery or a tank
changed), at the next. A drone whose endurance runs out away from its base
is lost: from that step on it stays where it came down and senses
nothing.

Code ``RETURN`` (9, after the headings) flies a drone straight towards its
base, landing there when the base lies within a step's reach.
"""

from __future__ import annotations

import numpy as np

from pelagrin_gym.drones import MOVES
from pelagrin_gym.flight import Flight

RETURN = len(MOVES)


class Endurance:
    def __init__(self, flight: Flight, endurance_s: float, step_s: float) -> None:
        self.flight = flight
        self.endurance_s, self.step_s = float(endurance_s), float(step_s)
        self.bases = flight.positions.copy()
        self.left_s = np.full(flight.count, self.endurance_s)
        self.lost = np.zeros(flight.count, dtype=bool)

    def fly(self, codes: list[int]) -> list[tuple[np.ndarray, np.ndarray]]:
        """Moves the drones; returns the paths of those still flying (lost ones neither move nor sense)."""
        flight = self.flight
        held = flight.positions[self.lost].copy()
        paths = flight.move([0 if code == RETURN or lost else code for code, lost in zip(codes, self.lost, strict=True)])
        flight.positions[self.lost] = held
        for k, code in enumerate(codes):
            if code == RETURN and not self.lost[k]:
                start = paths[k][0]
                way = self.bases[k] - start
                distance = float(np.hypot(*way))
                end = self.bases[k].copy() if distance <= flight.reach_m else start + way / distance * flight.reach_m
                flight.positions[k] = end
                paths[k] = (start, end)
        home = (flight.positions == self.bases).all(axis=1)
        self.left_s = np.where(home, self.endurance_s, self.left_s - self.step_s)
        self.lost |= ~home & (self.left_s <= 0)
        return [path for path, lost in zip(paths, self.lost, strict=True) if not lost]
