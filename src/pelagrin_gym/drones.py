"""Drones on the grid: their moves and the cells their sensors cover.

Cell x runs west to east and y south to north (the layout of the map files
the ``pelagrin`` command writes), so north is +y and east is +x.
"""

from __future__ import annotations

import numpy as np

# Action codes: the first five always, the four diagonals with diagonal moves.
MOVES = np.array(
    [
        (0, 0),  # 0 stay
        (0, 1),  # 1 north
        (0, -1),  # 2 south
        (1, 0),  # 3 east
        (-1, 0),  # 4 west
        (1, 1),  # 5 north-east
        (-1, 1),  # 6 north-west
        (1, -1),  # 7 south-east
        (-1, -1),  # 8 south-west
    ],
    dtype=np.int64,
)
MOVE_STEPS = [tuple(step) for step in MOVES.tolist()]
ACTION_NAMES = ("stay", "north", "south", "east", "west", "north-east", "north-west", "south-east", "south-west")


def footprint_offsets(radius: int) -> np.ndarray:
    """(M, 2) offsets of the cells a sensor covers: a disc, dx^2 + dy^2 <= radius^2."""
    span = np.arange(-radius, radius + 1)
    dx, dy = np.meshgrid(span, span, indexing="ij")
    inside = dx * dx + dy * dy <= radius * radius
    return np.stack([dx[inside], dy[inside]], axis=1)


class Fleet:
    """Positions of K drones on a W x H map; a move off the map leaves the drone where it is."""

    def __init__(self, shape: tuple[int, int], count: int, footprint_radius: int, moves: int) -> None:
        self.shape = shape
        self.count = count
        self.moves = moves
        self.radius = footprint_radius
        self.offsets = footprint_offsets(footprint_radius)
        self.positions = np.zeros((count, 2), dtype=np.int64)

    def place(self, positions: np.ndarray) -> None:
        self.positions = np.array(positions, dtype=np.int64).reshape(self.count, 2)

    def move(self, action) -> int:
        """Apply one action per drone; returns how many drones changed cell."""
        # Plain Python on K small numbers: a NumPy call per operation would cost more.
        codes = np.asarray(action)
        if codes.shape != (self.count,) or codes.dtype.kind not in "iu":
            raise ValueError(f"an action is {self.count} integer move codes, one per drone; got {action!r}")
        width, height = self.shape
        moved = 0
        positions = self.positions.tolist()
        for drone, code in enumerate(codes.tolist()):
            if not 0 <= code < self.moves:
                raise ValueError(f"move codes lie in [0, {self.moves - 1}]; got {action!r}")
            x, y = positions[drone]
            dx, dy = MOVE_STEPS[code]
            if (dx or dy) and 0 <= x + dx < width and 0 <= y + dy < height:
                positions[drone] = [x + dx, y + dy]
                moved += 1
        self.positions = np.array(positions, dtype=np.int64)
        return moved

    def covered_cells(self) -> tuple[np.ndarray, np.ndarray]:
        """(xs, ys) of every cell some sensor covers, each once."""
        positions = self.positions.tolist()
        cells = (self.positions[:, None, :] + self.offsets[None, :, :]).reshape(-1, 2)
        # Few NumPy calls on few cells: the cut at the edges and the merge of
        # overlapping footprints only where a drone needs them.
        if not all(self._disc_inside(x, y) for x, y in positions):
            cells = cells[np.all((cells >= 0) & (cells < self.shape), axis=1)]
        if self._footprints_overlap(positions):
            height = self.shape[1]
            flat = np.unique(cells[:, 0] * height + cells[:, 1])
            return flat // height, flat % height
        return cells[:, 0], cells[:, 1]

    def _disc_inside(self, x: int, y: int) -> bool:
        width, height = self.shape
        return self.radius <= x < width - self.radius and self.radius <= y < height - self.radius

    def _footprints_overlap(self, positions: list[list[int]]) -> bool:
        reach = 2 * self.radius
        return any(
            abs(a[0] - b[0]) <= reach and abs(a[1] - b[1]) <= reach
            for i, a in enumerate(positions)
            for b in positions[i + 1 :]
        )
