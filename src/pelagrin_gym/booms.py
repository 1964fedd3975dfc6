"""Booms: straight segments on the water that oil drifting against them does not cross.

A boom is a segment between two points in the simulator's cell coordinates
(x, y; cell (i, j) spans [i, i + 1) x [j, j + 1)). After every step of the
simulator, a particle whose move of that step, a straight line from where
it was to where it is, crosses a boom is held: it is put back where it was
before the step, on its side of the boom. The simulator is not changed: the
held particles are taken out (``remove_particles``) and put in again at
their earlier places (``add_particles``). They come back with new ids, as
oil that reached the boom and gathered against it, and the oil afloat is
the same, so the budget balances; as new particles, their time against a
coast counts afresh.

The boom holds all the oil (a boom in calm water, where a current across
it stays below the knot or so at which oil escapes under the skirt). A
move that only touches a boom's end or runs along it does not cross it.
"""

from __future__ import annotations

from typing import Any

import numpy as np


def _side(a: np.ndarray, b: np.ndarray, points: np.ndarray) -> np.ndarray:
    """The sign of the cross product (b - a) x (p - a) for each point (2, N): which side of the line a-b it lies."""
    return np.sign((b[0] - a[0]) * (points[1] - a[1]) - (b[1] - a[1]) * (points[0] - a[0]))


def crossing(a: np.ndarray, b: np.ndarray, starts: np.ndarray, ends: np.ndarray) -> np.ndarray:
    """bool (N,): whether each move starts -> ends (2, N) crosses the segment a-b (strictly, both ways)."""
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    if np.array_equal(a, b):
        return np.zeros(starts.shape[1], dtype=bool)
    before, after = _side(a, b, starts), _side(a, b, ends)
    move = ends - starts
    # The boom's ends on either side of each move's line.
    end_a = np.sign(move[0] * (a[1] - starts[1]) - move[1] * (a[0] - starts[0]))
    end_b = np.sign(move[0] * (b[1] - starts[1]) - move[1] * (b[0] - starts[0]))
    return (before * after < 0) & (end_a * end_b < 0)


class Booms:
    """The booms on the water: one slot per boom carried, each laid (a segment) or not (None)."""

    def __init__(self, slots: int) -> None:
        self.segments: list[tuple[np.ndarray, np.ndarray] | None] = [None] * slots
        self.held = 0  # particle moves held by a boom so far

    def lay(self, slot: int, a: np.ndarray, b: np.ndarray) -> None:
        """Lays boom ``slot`` from ``a`` to ``b`` (cell coordinates); one laid before is taken up."""
        self.segments[slot] = (np.asarray(a, dtype=np.float64).copy(), np.asarray(b, dtype=np.float64).copy())

    @property
    def laid(self) -> list[tuple[np.ndarray, np.ndarray]]:
        return [segment for segment in self.segments if segment is not None]

    def before_step(self, sim: Any) -> tuple[np.ndarray, np.ndarray] | None:
        """Where the particles are before the simulator's step: (ids, positions (2, N)), copies."""
        if not self.laid:
            return None
        return np.array(sim.particle_ids), np.array(sim.contamination_position)

    def after_step(self, sim: Any, before: tuple[np.ndarray, np.ndarray] | None) -> int:
        """Puts back the particles whose move of the step crossed a boom; returns how many."""
        if before is None:
            return 0
        ids_before, positions_before = before
        ids = np.asarray(sim.particle_ids)
        # Particles that left the map in the step are gone; the others are found by id among those before.
        order = np.argsort(ids_before, kind="stable")
        at = np.searchsorted(ids_before, ids, sorter=order)
        known = at < len(ids_before)
        known[known] = ids_before[order[at[known]]] == ids[known]
        rows = np.flatnonzero(known)
        starts = positions_before[:, order[at[rows]]]
        ends = np.asarray(sim.contamination_position)[:, rows]
        crossed = np.zeros(len(rows), dtype=bool)
        for a, b in self.laid:
            crossed |= crossing(a, b, starts, ends)
        if not crossed.any():
            return 0
        held_ids = np.array(ids[rows[crossed]], dtype=np.int64)
        back = np.ascontiguousarray(starts[:, crossed])
        sim.remove_particles(held_ids)
        sim.add_particles(back)
        self.held += len(held_ids)
        return len(held_ids)
