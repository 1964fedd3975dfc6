"""Velocities on the ground (east, north, m/s) as the simulator takes them on a projected map: cells per second.

On a conformal projection a small piece of the ground reaches the plane
turned by the meridian convergence and stretched by the scale factor, the
same in every direction. A velocity towards east and north therefore becomes,
in the grid's axes, the same vector turned by the convergence, times the
scale, divided by the cell size; both factors come from pyproj at every
cell's centre.
"""

from __future__ import annotations

from dataclasses import dataclass
from functools import lru_cache

import numpy as np

from pelagrin_spill.maps.projected_grid import ProjectedGrid


@dataclass(frozen=True)
class CellVelocity:
    """Per cell (rows, cols): x = along_x e - across_x n and y = across_x e + along_x n, in cells per second."""

    along_x: np.ndarray  # scale cos(convergence) / cell size
    across_x: np.ndarray  # scale sin(convergence) / cell size
    scale: np.ndarray  # plane metres per metre on the ground

    @classmethod
    def of_grid(cls, grid: ProjectedGrid) -> CellVelocity:
        factors = grid.factors_at_centres()
        # True north lies ``convergence`` anticlockwise of grid north, so true east does too of grid east.
        turn = np.radians(factors.convergence_deg)
        per_metre = factors.scale / grid.cell_size
        return cls(per_metre * np.cos(turn), per_metre * np.sin(turn), factors.scale)

    @property
    def shape(self) -> tuple[int, int]:
        return self.along_x.shape

    def to_cells(self, east: np.ndarray | float, north: np.ndarray | float) -> tuple[np.ndarray, np.ndarray]:
        """(x, y) velocity in cells per second, each (rows, cols), of (east, north) m/s (scalars or per cell)."""
        east = np.broadcast_to(np.asarray(east, dtype=np.float64), self.shape)
        north = np.broadcast_to(np.asarray(north, dtype=np.float64), self.shape)
        return self.along_x * east - self.across_x * north, self.across_x * east + self.along_x * north


@lru_cache(maxsize=4)
def cell_velocity(grid: ProjectedGrid) -> CellVelocity:
    """The grid's conversion, computed once: every cell's factors cost about as much as a short run's step."""
    return CellVelocity.of_grid(grid)
