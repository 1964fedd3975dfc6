"""Agents that move in metres over a map of cells: where a step takes them and what ground they sweep.

Positions are metres east (x) and north (y) of the map's south-west corner.
An action is a heading code of ``drones.MOVES`` (0 stay, 1 north, 2 south,
3 east, 4 west, 5 north-east, 6 north-west, 7 south-east, 8 south-west); a
step covers ``speed_m_s * step_s`` metres along it (diagonals too) and stops
at the map's edge, or, for an agent that keeps to the sea, at the last point
of the way that is sea.

A sensor sweeps the path: a cell is covered when most of it lies within the
swath's half width of the straight path (most of nine points spread over
it), or when the path crosses it, so a swath narrower than a cell still sees
the cells beneath it. In metres, a finer map is the same task: the same
speed and swath cover the same ground, only drawn in finer cells.
"""

from __future__ import annotations

import math

import numpy as np

from pelagrin_gym.drones import MOVES

HEADINGS = MOVES / np.maximum(np.hypot(MOVES[:, 0], MOVES[:, 1]), 1)[:, None]
SAMPLE_OFFSETS = np.array([(i, j) for i in (1 / 6, 1 / 2, 5 / 6) for j in (1 / 6, 1 / 2, 5 / 6)])


class Flight:
    """``count`` agents of speed ``speed_m_s`` over a W x H map of cells ``cell_size_m`` (east, north)."""

    def __init__(
        self, count: int, speed_m_s: float, step_s: float, shape: tuple[int, int], cell_size_m: tuple[float, float],
        swath_radius_m: float, sea: np.ndarray | None = None,
    ) -> None:
        self.count = count
        self.reach_m = speed_m_s * step_s
        self.shape = shape
        self.cell = np.asarray(cell_size_m, dtype=np.float64)
        self.extent = self.cell * np.asarray(shape)
        self.radius = float(swath_radius_m)
        self.sea = sea  # None: the agents may cross land
        self.positions = np.zeros((count, 2))

    def place(self, cells: np.ndarray) -> None:
        """Puts each agent in the middle of its cell (x, y)."""
        self.positions = (np.asarray(cells, dtype=np.float64) + 0.5) * self.cell

    def cells(self) -> np.ndarray:
        """int64 (K, 2): the cell under each agent."""
        return self._cell_of(self.positions)

    def move(self, codes: list[int]) -> list[tuple[np.ndarray, np.ndarray]]:
        """Moves every agent; returns each one's path as (start, end) in metres."""
        paths = []
        for k, code in enumerate(codes):
            start = self.positions[k].copy()
            end = np.clip(start + HEADINGS[code] * self.reach_m, 0.0, np.nextafter(self.extent, 0.0))
            if self.sea is not None and code:
                end = self._last_sea_point(start, end)
            self.positions[k] = end
            paths.append((start, end))
        return paths

    def swept(self, start: np.ndarray, end: np.ndarray) -> np.ndarray:
        """Flat indices (x * H + y) of the cells a swath sweeps along the path from ``start`` to ``end``."""
        low = np.maximum(self._cell_of(np.minimum(start, end) - self.radius), 0)
        high = np.minimum(self._cell_of(np.maximum(start, end) + self.radius), np.asarray(self.shape) - 1)
        xs, ys = np.meshgrid(np.arange(low[0], high[0] + 1), np.arange(low[1], high[1] + 1), indexing="ij")
        corners = np.stack([xs.ravel(), ys.ravel()], axis=1) * self.cell
        # Nine points a cell, a third of a cell apart: covered when most of them lie within the swath.
        samples = corners[:, None, :] + SAMPLE_OFFSETS[None, :, :] * self.cell
        inside = _distance_to_segment(samples.reshape(-1, 2), start, end).reshape(len(corners), -1) <= self.radius
        mostly = np.count_nonzero(inside, axis=1) > len(SAMPLE_OFFSETS) // 2
        height = self.shape[1]
        under = self._cell_of(self._points_along(start, end))
        flat = np.concatenate([(xs.ravel() * height + ys.ravel())[mostly], under[:, 0] * height + under[:, 1]])
        return np.unique(flat)

    def _points_along(self, start: np.ndarray, end: np.ndarray) -> np.ndarray:
        # A quarter of a cell apart: no cell the path crosses is skipped but by a corner's sliver.
        count = int(math.ceil(float(np.max(np.abs(end - start) / self.cell)) * 4)) + 1
        return start + np.linspace(0.0, 1.0, count)[:, None] * (end - start)

    def _last_sea_point(self, start: np.ndarray, end: np.ndarray) -> np.ndarray:
        points = self._points_along(start, end)
        cells = self._cell_of(points)
        on_land = ~self.sea[cells[:, 0], cells[:, 1]]
        if not on_land.any():
            return end
        first_land = int(np.argmax(on_land))
        return points[max(first_land - 1, 0)]

    def _cell_of(self, metres: np.ndarray) -> np.ndarray:
        return np.floor(metres / self.cell).astype(np.int64)


def _distance_to_segment(points: np.ndarray, start: np.ndarray, end: np.ndarray) -> np.ndarray:
    along = end - start
    length2 = float(along @ along)
    t = np.zeros(len(points)) if length2 == 0.0 else np.clip((points - start) @ along / length2, 0.0, 1.0)
    nearest = start + t[:, None] * along
    return np.hypot(*(points - nearest).T)
