"""What every map with a place on Earth answers, whatever its kind: one protocol for both georeferences.

A map of square cells on a projected plane (``ProjectedGrid``) and a map of a
latitude-longitude box (``Georeference``) answer the same questions, each in
its own way, so that the physics, the forcing and the releases ask the map
instead of checking which kind it is. A map in cell units has no place on
Earth: its georeference is None.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Protocol

import numpy as np

if TYPE_CHECKING:
    from pelagrin_spill.maps.cell_velocity import CellVelocity


class MapGrid(Protocol):
    """``cols`` x ``rows`` cells and where they lie; positions are the simulator's, in cells."""

    @property
    def cols(self) -> int: ...

    @property
    def rows(self) -> int: ...

    @property
    def land_mask(self) -> str:
        """Where the land/sea cells came from, for the record."""
        ...

    @property
    def projected(self) -> bool:
        """True for square cells on a plane, whose axes turn against north from cell to cell.

        There every velocity, a uniform wind too, reaches the simulator as a current field.
        """
        ...

    @property
    def crs(self) -> str | None:
        """The plane's CRS (any text pyproj reads); None for a latitude-longitude box."""
        ...

    @property
    def cell_width_m(self) -> float: ...

    @property
    def cell_height_m(self) -> float: ...

    def describe_box(self) -> str: ...

    def contains(self, lat: float, lon: float) -> bool: ...

    def position_of(self, lat: float, lon: float) -> tuple[float, float]:
        """Simulator position (x, y), in cells, of a point."""
        ...

    def positions_of(self, lat: np.ndarray, lon: np.ndarray) -> np.ndarray:
        """Simulator positions (2 x N, float64) of points in degrees."""
        ...

    def lonlat_of(self, positions: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """(longitudes, latitudes) of simulator positions given as a (2, N) array."""
        ...

    def source_cell(self, lat: float, lon: float) -> tuple[int, int]: ...

    def ground_cell_size(self, sources: np.ndarray | None = None) -> tuple[float, float]:
        """A cell's east-west and south-north size on the ground (m) where the oil starts, at ``sources`` (x, y)."""
        ...

    def latlon_centres(self) -> tuple[np.ndarray, np.ndarray]:
        """(latitudes, longitudes) of the cell centres: one per row and one per column on a box, (rows, cols) on a plane."""
        ...

    def velocity_on_cells(self) -> CellVelocity | None:
        """What turns ground velocities into cells per second cell by cell on a plane; None where one size serves."""
        ...

    def uniform_velocity_on_cells(self, east: float, north: float) -> tuple[np.ndarray, np.ndarray]:
        """A velocity the same on the ground everywhere (m/s), as the simulator's (x, y) fields (rows, cols)."""
        ...
