"""Where the map's cells lie on the Earth, as the forcing needs it."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from pelagrin_spill.maps.cell_velocity import CellVelocity
from pelagrin_spill.maps.grid import MapGrid


@dataclass(frozen=True)
class CellCentres:
    """Latitudes of the cell rows (y, south to north) and longitudes of the cell columns (x, west to east).

    ``lat`` has one value per row y and ``lon`` one per column x, in degrees;
    ``dx`` and ``dy`` are the cell's east-west and south-north sizes in metres.
    On a projected map ``lat`` and ``lon`` are (rows, cols), one value per
    cell, and ``velocity`` turns ground velocities into cells per second
    cell by cell (``dx`` and ``dy`` are then the nominal cell size).
    """

    lat: np.ndarray
    lon: np.ndarray
    dx: float
    dy: float
    velocity: CellVelocity | None = None

    @property
    def shape(self) -> tuple[int, int]:
        """(rows, cols)."""
        return self.lat.shape if self.lat.ndim == 2 else (self.lat.size, self.lon.size)

    @classmethod
    def of_box(
        cls, lat_min: float, lat_max: float, lon_min: float, lon_max: float, cols: int, rows: int, dx: float, dy: float
    ) -> CellCentres:
        """The centres of a ``cols`` x ``rows`` grid that divides the box evenly."""
        lat = lat_min + (np.arange(rows) + 0.5) * ((lat_max - lat_min) / rows)
        lon = lon_min + (np.arange(cols) + 0.5) * ((lon_max - lon_min) / cols)
        return cls(lat=lat, lon=lon, dx=float(dx), dy=float(dy))


def cell_centres(georef: MapGrid) -> CellCentres:
    """The centres of a georeferenced map's cells."""
    lat, lon = georef.latlon_centres()
    return CellCentres(lat, lon, georef.cell_width_m, georef.cell_height_m, georef.velocity_on_cells())
