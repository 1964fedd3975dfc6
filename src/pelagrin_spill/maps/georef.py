"""Where a map lies on Earth: its latitude/longitude box and what follows from it.

A georeferenced map of W x H cells covers the box evenly: cell (x, y) spans
the x-th longitude band from the west and the y-th latitude band from the
south. A simulator position (px, py) is in cell units, so its longitude is
``lon_min + px * lon_step`` and its latitude ``lat_min + py * lat_step``; the
centre of cell (x, y) is position (x + 0.5, y + 0.5).

Distances use a spherical Earth of the mean radius. A cell's north-south size
is the same everywhere; its east-west size shrinks with the cosine of the
latitude, and one size serves the whole map: the one at the box's middle
latitude. Over the few degrees a map spans the error is small (about 2% of
the east-west size at the edges of a 5 degree tall box at 30 N).
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

from pelagrin_spill.errors import USAGE, PelagrinError
from pelagrin_spill.model.units import cells_per_second

EARTH_RADIUS_M = 6_371_008.8  # mean radius (IUGG)
METRES_PER_DEGREE = EARTH_RADIUS_M * math.pi / 180.0


def format_latitude(lat: float, digits: int = 4) -> str:
    """``28.74`` -> ``28.74 N``, ``-3.5`` -> ``3.5 S`` (trailing zeros dropped)."""
    return f"{abs(lat):.{digits}f}".rstrip("0").rstrip(".") + (" S" if lat < 0 else " N")


def format_longitude(lon: float, digits: int = 4) -> str:
    """``-88.39`` -> ``88.39 W``, ``5`` -> ``5 E``."""
    return f"{abs(lon):.{digits}f}".rstrip("0").rstrip(".") + (" W" if lon < 0 else " E")


def format_point(lat: float, lon: float, digits: int = 4) -> str:
    return f"{format_latitude(lat, digits)} {format_longitude(lon, digits)}"


@dataclass(frozen=True)
class BoundingBox:
    """A latitude/longitude box in degrees (latitude north, longitude east)."""

    lat_min: float
    lat_max: float
    lon_min: float
    lon_max: float

    def problem(self) -> str | None:
        """What is wrong with the box, or None when it is a proper box."""
        values = (self.lat_min, self.lat_max, self.lon_min, self.lon_max)
        if not all(math.isfinite(v) for v in values):
            return "values must be finite numbers"
        if not (-90 <= self.lat_min <= 90 and -90 <= self.lat_max <= 90):
            return "latitudes must lie in [-90, 90]"
        if not (-180 <= self.lon_min <= 180 and -180 <= self.lon_max <= 180):
            return "longitudes must lie in [-180, 180]"
        if self.lat_min >= self.lat_max or self.lon_min >= self.lon_max:
            return (
                "is empty: it needs LAT_MIN < LAT_MAX and LON_MIN < LON_MAX "
                f"(got {self.lat_min:g} {self.lat_max:g} {self.lon_min:g} {self.lon_max:g})"
            )
        return None

    def validate(self) -> None:
        """Refuses a box that is none with a usage error."""
        problem = self.problem()
        if problem is not None:
            raise PelagrinError.about("{bbox} {problem}", problem=problem)


@dataclass(frozen=True)
class Georeference:
    """A box covered by ``cols`` cells west to east and ``rows`` cells south to north."""

    box: BoundingBox
    cols: int
    rows: int
    land_mask: str = ""  # where the land/sea cells came from, for the record

    @property
    def lon_step(self) -> float:
        """Degrees of longitude per cell."""
        return (self.box.lon_max - self.box.lon_min) / self.cols

    @property
    def lat_step(self) -> float:
        """Degrees of latitude per cell."""
        return (self.box.lat_max - self.box.lat_min) / self.rows

    @property
    def mid_latitude(self) -> float:
        return (self.box.lat_min + self.box.lat_max) / 2.0

    @property
    def cell_width_m(self) -> float:
        """East-west size of a cell in metres, at the box's middle latitude."""
        return self.lon_step * METRES_PER_DEGREE * math.cos(math.radians(self.mid_latitude))

    @property
    def cell_height_m(self) -> float:
        """North-south size of a cell in metres."""
        return self.lat_step * METRES_PER_DEGREE

    @property
    def projected(self) -> bool:
        return False

    @property
    def crs(self) -> None:
        return None

    def ground_cell_size(self, sources: np.ndarray | None = None) -> tuple[float, float]:
        """The sizes at the box's middle latitude, wherever the oil starts."""
        return self.cell_width_m, self.cell_height_m

    def latlon_centres(self) -> tuple[np.ndarray, np.ndarray]:
        return self.lat_centres(), self.lon_centres()

    def velocity_on_cells(self) -> None:
        return None

    def uniform_velocity_on_cells(self, east: float, north: float) -> tuple[np.ndarray, np.ndarray]:
        shape = (self.rows, self.cols)
        return (
            np.full(shape, cells_per_second(east, self.cell_width_m)),
            np.full(shape, cells_per_second(north, self.cell_height_m)),
        )

    def lon_centres(self) -> np.ndarray:
        """Longitude of each column's centre, (cols,), west to east."""
        return self.box.lon_min + (np.arange(self.cols) + 0.5) * self.lon_step

    def lat_centres(self) -> np.ndarray:
        """Latitude of each row's centre, (rows,), south to north."""
        return self.box.lat_min + (np.arange(self.rows) + 0.5) * self.lat_step

    def describe_box(self) -> str:
        box = self.box
        return f"latitude {box.lat_min:g} to {box.lat_max:g}, longitude {box.lon_min:g} to {box.lon_max:g}"

    def contains(self, lat: float, lon: float) -> bool:
        box = self.box
        return box.lat_min <= lat < box.lat_max and box.lon_min <= lon < box.lon_max

    def position_of(self, lat: float, lon: float) -> tuple[float, float]:
        """Simulator position (x, y), in cells, of a point."""
        return (lon - self.box.lon_min) / self.lon_step, (lat - self.box.lat_min) / self.lat_step

    def positions_of(self, lat: np.ndarray, lon: np.ndarray) -> np.ndarray:
        box = self.box
        return np.array([(lon - box.lon_min) / self.lon_step, (lat - box.lat_min) / self.lat_step])

    def lonlat_of(self, positions: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """(longitudes, latitudes) of simulator positions given as a (2, N) array.

        A position between -1 and 0 belongs to cell 0 (cells are found by
        truncation toward zero), so it is placed on that cell's western or
        southern edge rather than outside the box.
        """
        positions = np.maximum(np.asarray(positions, dtype=np.float64).reshape(2, -1), 0.0)
        return self.box.lon_min + positions[0] * self.lon_step, self.box.lat_min + positions[1] * self.lat_step

    def source_cell(self, lat: float, lon: float) -> tuple[int, int]:
        """The source cell for a spill at (lat, lon).

        A source emits its particles around its cell's integer coordinates,
        the south-west corner of the cell, so the source is the cell whose
        corner lies nearest the point: the particles then start within half
        a cell of it. Raises ValueError for a point outside the box.
        """
        if not self.contains(lat, lon):
            raise ValueError(f"{format_point(lat, lon)} lies outside the map's box ({self.describe_box()})")
        px, py = self.position_of(lat, lon)
        return min(math.floor(px + 0.5), self.cols - 1), min(math.floor(py + 0.5), self.rows - 1)
