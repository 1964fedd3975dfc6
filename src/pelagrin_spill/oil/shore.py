"""Oil on the shore: stranded particles that the sea takes back, each with the same half-life.

A particle that strands lies on its coastal cell, where it stranded. Over
every step of ``dt`` seconds each particle on the shore floats off again with
the probability

    p = 1 - 0.5 ** (dt / half_life)

drawn for each particle independently, so that half of the oil stranded at
one time is still on the shore one half-life later, whatever the step. This
is the refloating of NOAA's PyGNOME, whose raster maps take one half-life for
all land (``refloat_halflife``, in hours, 1 hour unless the map says another:
``gnome.maps.map.RasterMap``); a half-life of 0 floats everything off at the
next step, and no half-life (None) keeps the oil on the shore for good. The
particle goes back to the water at the very position it stranded at (as
PyGNOME puts an element back at its last position in the water) and drifts
on; held against the coast long enough, it strands again.

The draws come from a generator of their own, seeded from the run's seed, so
the simulator's random stream is left as it is and a run is repeated bit for
bit.

While it lies on the shore the oil keeps its state (mass, share evaporated,
water content, age): the weathering is that of oil afloat.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

DEFAULT_REFLOAT_HALF_LIFE_S = 3600.0  # PyGNOME's RasterMap: refloat_halflife = 1 hour
# Told apart from the simulator's own stream and from any other generator a run seeds from its seed.
_STREAM = 0x5EA5_0F_F5


def refloat_probability(dt_s: float, half_life_s: float | None) -> float:
    """Probability that oil on the shore floats off within a step of ``dt_s`` seconds."""
    if half_life_s is None:
        return 0.0
    if half_life_s <= 0.0:
        return 1.0
    return float(1.0 - 0.5 ** (dt_s / half_life_s))


@dataclass(frozen=True)
class FloatedOff:
    """The particles that left the shore: their ids when they stranded, and where they go back to the water."""

    ids: np.ndarray  # int64
    positions: np.ndarray  # float64, 2 x n
    cells: np.ndarray  # int64, 2 x n (x, y)


class Shore:
    """The particles on the shore, by the id they stranded with, and the draws that float them off.

    ``grid_shape`` is the map's (columns, rows); ``half_life_s`` None keeps every particle on the shore.
    """

    def __init__(self, grid_shape: tuple[int, int], half_life_s: float | None, seed: int) -> None:
        self.half_life_s = half_life_s
        self.random = np.random.default_rng([_STREAM, seed & 0xFFFF_FFFF])
        self.ids = np.zeros(0, dtype=np.int64)
        self.positions = np.zeros((2, 0))
        self.cells = np.zeros((2, 0), dtype=np.int64)
        self.per_cell = np.zeros(grid_shape, dtype=np.int64)  # particles on the shore now, [x, y]
        self.floated_off = 0  # particles that left the shore during the run

    def land(self, ids: np.ndarray, positions: np.ndarray, cells: np.ndarray) -> None:
        """Particles that stranded: ``ids``, their ``positions`` and ``cells`` (2 x n, x and y)."""
        if ids.size == 0:
            return
        self.ids = np.concatenate([self.ids, ids.astype(np.int64)])
        self.positions = np.concatenate([self.positions, np.asarray(positions, dtype=np.float64)], axis=1)
        self.cells = np.concatenate([self.cells, np.asarray(cells, dtype=np.int64)], axis=1)
        np.add.at(self.per_cell, (cells[0], cells[1]), 1)

    def float_off(self, dt_s: float) -> FloatedOff:
        """Draws which particles leave the shore over a step of ``dt_s`` seconds and takes them off it."""
        probability = refloat_probability(dt_s, self.half_life_s)
        if self.ids.size == 0 or probability == 0.0:
            return FloatedOff(self.ids[:0], self.positions[:, :0], self.cells[:, :0])
        leaving = self.random.random(self.ids.size) < probability
        floated = FloatedOff(self.ids[leaving], self.positions[:, leaving], self.cells[:, leaving])
        staying = ~leaving
        self.ids, self.positions, self.cells = self.ids[staying], self.positions[:, staying], self.cells[:, staying]
        np.subtract.at(self.per_cell, (floated.cells[0], floated.cells[1]), 1)
        self.floated_off += floated.ids.size
        return floated
