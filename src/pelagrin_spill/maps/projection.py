"""The plane a new map is laid out on, and its grid of square cells over a latitude-longitude box.

Without a ``crs`` the plane is an oblique stereographic projection of the
WGS 84 ellipsoid centred on the box (PROJ's ``stere``): it is conformal, so a
square cell is a square on the ground and a random walk that is isotropic on
the grid is isotropic at sea; its scale error grows only with the distance
from the centre (about 1 + d^2 / 4R^2), the same in every direction, so it
suits a box of any shape and orientation, across the date line or over a
pole alike. The scale at the centre is set below 1 so that the error is
shared between the centre and the farthest cell: for a box 1,500 km across
it stays within about +-0.35 %. The scale still enters every velocity cell
by cell; the error left is in the random walk, whose size is set for the
scale where the oil is.

Boxes may cross the date line: a west edge east of the east edge
(``170 -170``), or longitudes up to 360 (``170 190``), mean the box runs
east from its west edge across 180.
"""

from __future__ import annotations

import math
import numbers
from dataclasses import dataclass

import numpy as np
from numpy.typing import ArrayLike

from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.maps.projected_grid import (
    LARGEST_ANGULAR_DISTORTION_DEG,
    ProjectedGrid,
    crs_of,
    local_factors,
    to_degrees,
    to_plane,
)

BOUNDARY_POINTS = 181  # points along each edge of the box when it is projected
# A map whose scale error would pass this is too large for one plane (a hemisphere, say).
LARGEST_SCALE_ERROR = 0.05


@dataclass(frozen=True)
class LonLatBox:
    """A box in degrees whose longitudes run east from ``lon_west`` for ``lon_span`` degrees."""

    lat_min: float
    lat_max: float
    lon_west: float
    lon_span: float

    @classmethod
    def from_bbox(cls, lat_min: float, lat_max: float, lon_min: float, lon_max: float) -> LonLatBox:
        """The box of a map's bounds; a PelagrinError (usage) for one that is no box."""
        values = (lat_min, lat_max, lon_min, lon_max)
        if not all(isinstance(v, numbers.Real) and math.isfinite(v) for v in values):
            raise PelagrinError.about("{bbox} values must be finite numbers")
        if not (-90 <= lat_min <= 90 and -90 <= lat_max <= 90):
            raise PelagrinError.about("{bbox} latitudes must lie in [-90, 90]")
        if not (-180 <= lon_min <= 360 and -180 <= lon_max <= 360):
            raise PelagrinError.about("{bbox} longitudes must lie in [-180, 360]")
        if lat_min >= lat_max or lon_min == lon_max:
            raise PelagrinError.about(
                "{bbox} is empty: it needs LAT_MIN < LAT_MAX and LON_MIN other than LON_MAX "
                "(got {box})", box=f"{lat_min:g} {lat_max:g} {lon_min:g} {lon_max:g}",
            )
        span = lon_max - lon_min if lon_max > lon_min else lon_max + 360.0 - lon_min
        if span > 360.0:
            raise PelagrinError.about("{bbox} spans {span:g} degrees of longitude, more than the whole circle",
                                      span=span)
        return cls(lat_min, lat_max, lon_min, span)

    @property
    def whole_circle(self) -> bool:
        return self.lon_span >= 360.0

    def centre(self) -> tuple[float, float]:
        """(longitude, latitude) of the projection's centre: the box's middle, or a pole it reaches round."""
        lon = float(_wrapped(self.lon_west + self.lon_span / 2.0))
        if self.lat_max == 90.0 or (self.whole_circle and self.lat_min >= 0.0):
            return lon, 90.0
        if self.lat_min == -90.0 or (self.whole_circle and self.lat_max <= 0.0):
            return lon, -90.0
        return lon, (self.lat_min + self.lat_max) / 2.0

    def boundary(self) -> tuple[np.ndarray, np.ndarray]:
        """(longitudes, latitudes) of points along the box's four edges."""
        t = np.linspace(0.0, 1.0, BOUNDARY_POINTS)
        lons = self.lon_west + t * self.lon_span
        lats = self.lat_min + t * (self.lat_max - self.lat_min)
        lon = np.concatenate([lons, lons, np.full_like(lats, lons[0]), np.full_like(lats, lons[-1])])
        lat = np.concatenate([np.full_like(lons, self.lat_min), np.full_like(lons, self.lat_max), lats, lats])
        return _wrapped(lon), lat

    @property
    def crosses_date_line(self) -> bool:
        return self.lon_west + self.lon_span > 180.0

    def describe(self) -> str:
        east = float(_wrapped(self.lon_west + self.lon_span))
        return f"{self.lat_min:g} {self.lat_max:g} {float(_wrapped(self.lon_west)):g} {east:g}"


def _wrapped(lon: ArrayLike) -> np.ndarray:
    """Longitudes in [-180, 180)."""
    return (np.asarray(lon, dtype=np.float64) + 180.0) % 360.0 - 180.0


def stereographic_for(box: LonLatBox) -> str:
    """A PROJ string of the stereographic plane centred on the box, its scale error shared out."""
    lon_0, lat_0 = box.centre()
    plain = f"+proj=stere +lat_0={lat_0!r} +lon_0={lon_0!r} +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs"
    # The scale is 1 at the centre and grows outwards, so it is largest on the rim of the
    # rectangle the map will cover (its corners reach beyond the box).
    rim = Layout.of_box(plain, box).rim(BOUNDARY_POINTS)
    largest = float(np.max(local_factors(plain, *to_degrees(plain, *rim)).scale))
    k_0 = 2.0 / (1.0 + largest)
    return plain.replace("+x_0", f"+k_0={k_0!r} +x_0")


def checked_crs(text: str) -> str:
    """``crs`` as given, once pyproj knows it as a projected CRS in metres."""
    try:
        crs = crs_of(text)
    except Exception as error:  # noqa: BLE001 - pyproj raises CRSError and others
        raise PelagrinError.about("{crs} {text!r} is not a coordinate reference system pyproj knows ({error})",
                                  text=text, error=error) from None
    units = {axis.unit_name for axis in crs.axis_info}
    if not crs.is_projected or units != {"metre"}:
        raise PelagrinError.about("{crs} {text!r} is not a projected CRS in metres: a map needs square cells in "
                                  "metres", text=text)
    return text


@dataclass(frozen=True)
class Layout:
    """The plane's rectangle around the box: its west, south, east and north edges in metres."""

    west: float
    south: float
    east: float
    north: float

    @classmethod
    def of_box(cls, crs: str, box: LonLatBox) -> Layout:
        x, y = to_plane(crs, *box.boundary())
        if not (np.all(np.isfinite(x)) and np.all(np.isfinite(y))):
            raise PelagrinError(f"the box {box.describe()} cannot be drawn on the projection {crs_of(crs).name}")
        return cls(float(x.min()), float(y.min()), float(x.max()), float(y.max()))

    def rim(self, points: int) -> tuple[np.ndarray, np.ndarray]:
        """(x, y) of points along the rectangle's four sides."""
        xs = np.linspace(self.west, self.east, points)
        ys = np.linspace(self.south, self.north, points)
        return (
            np.concatenate([xs, xs, np.full(points, self.west), np.full(points, self.east)]),
            np.concatenate([np.full(points, self.south), np.full(points, self.north), ys, ys]),
        )

    def grid(self, crs: str, cell_size: float, cols: int, rows: int) -> ProjectedGrid:
        """``cols`` x ``rows`` cells centred on the rectangle."""
        origin_x = (self.west + self.east) / 2.0 - cols * cell_size / 2.0
        origin_y = (self.south + self.north) / 2.0 - rows * cell_size / 2.0
        return ProjectedGrid(crs, origin_x, origin_y, cell_size, cols, rows)

    def cells_for(self, cell_size: float) -> tuple[int, int]:
        """Cells each way that cover the rectangle with cells of ``cell_size`` metres."""
        return (
            max(1, math.ceil((self.east - self.west) / cell_size - 1e-9)),
            max(1, math.ceil((self.north - self.south) / cell_size - 1e-9)),
        )

    def cell_size_for(self, cols: int, rows: int) -> float:
        """The square cell that covers the rectangle with at most ``cols`` x ``rows`` cells."""
        return max((self.east - self.west) / cols, (self.north - self.south) / rows)


def scale_error_over(grid: ProjectedGrid) -> float:
    """The largest |scale - 1| over the cell centres; refuses a CRS that does not keep shapes there."""
    # The extremes of a smooth scale lie on the grid's rim or, for a plane centred inside, at its
    # centre; every cell of a large map would cost as much as the land mask.
    lon, lat = grid.lonlat_centres() if grid.cols * grid.rows <= 250_000 else _rim_and_centre(grid)
    factors = local_factors(grid.crs, lon, lat)
    if not np.all(np.isfinite(factors.scale)):
        raise PelagrinError(f"the map reaches where the projection {grid.crs_name} is not defined")
    if float(np.max(factors.angular_distortion_deg)) > LARGEST_ANGULAR_DISTORTION_DEG:
        raise PelagrinError(
            f"the projection {grid.crs_name} does not keep shapes (it is not conformal), so its square cells "
            "are not square at sea: name a conformal one, such as a UTM zone or a polar stereographic"
        )
    return float(np.max(np.abs(factors.scale - 1.0)))


def _rim_and_centre(grid: ProjectedGrid) -> tuple[np.ndarray, np.ndarray]:
    xs, ys = grid.x_centres(), grid.y_centres()
    rim_x, rim_y = Layout(xs[0], ys[0], xs[-1], ys[-1]).rim(max(xs.size, ys.size))
    return to_degrees(grid.crs, np.append(rim_x, xs.mean()), np.append(rim_y, ys.mean()))
