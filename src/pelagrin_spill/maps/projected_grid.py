"""Where a map of square cells on a projected plane lies on Earth.

A projected map of W x H cells covers, on the plane of its CRS, the rectangle
from its origin (the south-west corner of cell (0, 0), in metres) to ``W``
and ``H`` cells of ``cell_size`` metres east and north of it along the CRS's
own x and y axes. A simulator position (px, py) in cells is the point
``(origin_x + px * cell_size, origin_y + py * cell_size)`` of the plane; the
centre of cell (x, y) is position (x + 0.5, y + 0.5). Latitudes and
longitudes come from pyproj, and so do the projection's local factors (its
scale and the angle between true and grid north), which turn velocities on
the ground into cells per second.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from functools import lru_cache
from typing import TYPE_CHECKING, cast

import numpy as np
from numpy.typing import ArrayLike

if TYPE_CHECKING:  # pyproj takes a tenth of a second to load, which a run on a map in degrees need not pay
    import pyproj

    from pelagrin_spill.maps.cell_velocity import CellVelocity

from pelagrin_spill.maps.georef import format_point

# A map's CRS must keep shapes (conformal): otherwise a square cell is no square on the ground
# and no single rotation and scale carries a velocity onto the grid.
LARGEST_ANGULAR_DISTORTION_DEG = 0.01


@lru_cache(maxsize=16)
def crs_of(text: str) -> pyproj.CRS:
    import pyproj

    return pyproj.CRS.from_user_input(text)


@lru_cache(maxsize=16)
def _to_plane(text: str) -> pyproj.Transformer:
    import pyproj

    return pyproj.Transformer.from_crs(pyproj.CRS.from_epsg(4326), crs_of(text), always_xy=True)


@lru_cache(maxsize=16)
def _to_degrees(text: str) -> pyproj.Transformer:
    import pyproj

    return pyproj.Transformer.from_crs(crs_of(text), pyproj.CRS.from_epsg(4326), always_xy=True)


@lru_cache(maxsize=16)
def _proj(text: str) -> pyproj.Proj:
    import pyproj

    return pyproj.Proj(crs_of(text))


def to_plane(crs: str, lon: ArrayLike, lat: ArrayLike) -> tuple[np.ndarray, np.ndarray]:
    """Projected (x, y) in metres of points in degrees."""
    x, y = _to_plane(crs).transform(np.asarray(lon, dtype=np.float64), np.asarray(lat, dtype=np.float64))
    return np.asarray(x), np.asarray(y)


def to_degrees(crs: str, x: ArrayLike, y: ArrayLike) -> tuple[np.ndarray, np.ndarray]:
    """(longitude, latitude) in degrees of projected points; longitudes in [-180, 180]."""
    lon, lat = _to_degrees(crs).transform(np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64))
    return np.asarray(lon), np.asarray(lat)


@dataclass(frozen=True)
class LocalFactors:
    """The projection's factors at some points: scale (plane metres per ground metre) and convergence.

    ``convergence_deg`` is the meridian convergence as PROJ gives it: true
    north lies that many degrees anticlockwise of grid north.
    """

    scale: np.ndarray
    convergence_deg: np.ndarray
    angular_distortion_deg: np.ndarray


def local_factors(crs: str, lon: ArrayLike, lat: ArrayLike) -> LocalFactors:
    factors = _proj(crs).get_factors(np.asarray(lon, dtype=np.float64), np.asarray(lat, dtype=np.float64))
    return LocalFactors(
        scale=np.asarray(factors.meridional_scale, dtype=np.float64),
        convergence_deg=np.asarray(factors.meridian_convergence, dtype=np.float64),
        angular_distortion_deg=np.asarray(factors.angular_distortion, dtype=np.float64),
    )


# Maps up to this many cells keep their centres in degrees: every run on the map writes them (pyproj takes
# half a microsecond a point), and a kept map of this size holds 16 MB.
_LARGEST_CACHED_CENTRES = 1 << 20


@dataclass(frozen=True)
class ProjectedGrid:
    """``cols`` x ``rows`` square cells of ``cell_size`` metres from ``origin`` on the plane of ``crs``.

    ``crs`` is any text pyproj reads (WKT, PROJ JSON, ``EPSG:3413``).
    ``max_scale_error`` is the largest |scale - 1| over the cell centres, as
    recorded when the map was made.
    """

    crs: str
    origin_x: float
    origin_y: float
    cell_size: float
    cols: int
    rows: int
    land_mask: str = ""
    max_scale_error: float = 0.0

    # Ground sizes for what only needs the order of a cell's size (messages, nearest sea).
    @property
    def cell_width_m(self) -> float:
        return self.cell_size

    @property
    def cell_height_m(self) -> float:
        return self.cell_size

    @property
    def projected(self) -> bool:
        return True

    def ground_cell_size(self, sources: np.ndarray | None = None) -> tuple[float, float]:
        """The square cell over the projection's scale at the source cells when given, else its median over the map."""
        from pelagrin_spill.maps.cell_velocity import cell_velocity  # which builds on this class

        scale = cell_velocity(self).scale
        where = float(np.median(scale)) if sources is None else float(np.mean(scale[sources[1], sources[0]]))
        return self.cell_size / where, self.cell_size / where

    def latlon_centres(self) -> tuple[np.ndarray, np.ndarray]:
        lon, lat = self.lonlat_centres()
        return lat, lon

    def velocity_on_cells(self) -> CellVelocity:
        from pelagrin_spill.maps.cell_velocity import cell_velocity

        return cell_velocity(self)

    def uniform_velocity_on_cells(self, east: float, north: float) -> tuple[np.ndarray, np.ndarray]:
        return self.velocity_on_cells().to_cells(east, north)

    @property
    def crs_name(self) -> str:
        """The CRS's name, or for a plane made for the map (named "unknown") its method and centre."""
        crs = crs_of(self.crs)
        operation = crs.coordinate_operation
        if crs.name != "unknown" or operation is None:
            return crs.name
        params = {param.name: param.value for param in operation.params}
        lat, lon = params.get("Latitude of natural origin"), params.get("Longitude of natural origin")
        # pyproj annotates every parameter's value as a string, but these two are numbers.
        centre = "" if lat is None or lon is None else f" centred on {format_point(cast(float, lat), cast(float, lon), 2)}"
        return f"{operation.method_name.lower()} plane{centre}"

    def x_centres(self) -> np.ndarray:
        return self.origin_x + (np.arange(self.cols) + 0.5) * self.cell_size

    def y_centres(self) -> np.ndarray:
        return self.origin_y + (np.arange(self.rows) + 0.5) * self.cell_size

    def x_edges(self) -> np.ndarray:
        return self.origin_x + np.arange(self.cols + 1) * self.cell_size

    def y_edges(self) -> np.ndarray:
        return self.origin_y + np.arange(self.rows + 1) * self.cell_size

    def lonlat_centres(self) -> tuple[np.ndarray, np.ndarray]:
        """(longitude, latitude) of every cell centre, each (rows, cols)."""
        if self.cols * self.rows > _LARGEST_CACHED_CENTRES:
            return _centres_in_degrees.__wrapped__(self)
        lon, lat = _centres_in_degrees(self)
        return lon.copy(), lat.copy()

    def factors_at_centres(self) -> LocalFactors:
        lon, lat = self.lonlat_centres()
        return local_factors(self.crs, lon, lat)

    def describe_box(self) -> str:
        width = self.cols * self.cell_size / 1000
        height = self.rows * self.cell_size / 1000
        return f"{width:g} x {height:g} km on {self.crs_name}"

    def position_of(self, lat: float, lon: float) -> tuple[float, float]:
        x, y = to_plane(self.crs, lon, lat)
        return (float(x) - self.origin_x) / self.cell_size, (float(y) - self.origin_y) / self.cell_size

    def contains(self, lat: float, lon: float) -> bool:
        px, py = self.position_of(lat, lon)
        return 0 <= px < self.cols and 0 <= py < self.rows

    def positions_of(self, lat: np.ndarray, lon: np.ndarray) -> np.ndarray:
        x, y = to_plane(self.crs, lon, lat)
        return np.array([(x - self.origin_x) / self.cell_size, (y - self.origin_y) / self.cell_size])

    def lonlat_of(self, positions: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """(longitudes, latitudes) of simulator positions given as a (2, N) array (see ``Georeference``)."""
        positions = np.maximum(np.asarray(positions, dtype=np.float64).reshape(2, -1), 0.0)
        return to_degrees(self.crs, *self.plane_of(positions))

    def plane_of(self, positions: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """Projected (x, y) in metres of (2, N) simulator positions."""
        positions = np.asarray(positions, dtype=np.float64).reshape(2, -1)
        return self.origin_x + positions[0] * self.cell_size, self.origin_y + positions[1] * self.cell_size

    def source_cell(self, lat: float, lon: float) -> tuple[int, int]:
        """The cell whose south-west corner, where a source's particles emerge, lies nearest the point."""
        if not self.contains(lat, lon):
            raise ValueError(f"{format_point(lat, lon)} lies outside the map ({self.describe_box()})")
        px, py = self.position_of(lat, lon)
        return min(math.floor(px + 0.5), self.cols - 1), min(math.floor(py + 0.5), self.rows - 1)


@lru_cache(maxsize=4)
def _centres_in_degrees(grid: ProjectedGrid) -> tuple[np.ndarray, np.ndarray]:
    x, y = np.meshgrid(grid.x_centres(), grid.y_centres())
    return to_degrees(grid.crs, x, y)
