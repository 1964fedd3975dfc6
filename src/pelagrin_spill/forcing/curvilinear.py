"""Velocities on a curvilinear model grid, regridded to the map's cell centres and turned to east and north.

Each component is interpolated from its own points (ROMS keeps ``u`` and
``v`` on staggered points, ``lat_u`` and ``lat_v``), linearly on triangles
of those points, and only then turned: a component along the grid's axes
needs the grid's angle at the cell centre, which is interpolated as its
cosine and sine (an angle itself would jump by a turn somewhere). The
angle is the file's own (ROMS ``angle``, from east to the grid's first
axis, counter-clockwise) or, for components named as along the grid's
axes without one, the direction of the grid's columns on the ground.
"""

from __future__ import annotations

from dataclasses import dataclass, replace

import numpy as np

from pelagrin_spill.forcing.cells import CellCentres
from pelagrin_spill.forcing.regrid import OutsideGrid
from pelagrin_spill.forcing.triangles import LocalPlane, TriangleWeights, delaunay_weights

# Source points kept around the map, in steps of the grid (its triangles must reach every cell centre).
MARGIN_POINTS = 2


@dataclass(frozen=True)
class PointsGrid:
    """The 2-D latitudes and longitudes (rows, cols) of the points one variable is given on."""

    lat: np.ndarray
    lon: np.ndarray

    def same_as(self, other: PointsGrid) -> bool:
        return np.array_equal(self.lat, other.lat, equal_nan=True) and np.array_equal(
            self.lon, other.lon, equal_nan=True
        )

    def along_columns_angle(self) -> np.ndarray:
        """Radians from east to the direction in which the column index grows, at every point."""
        lat = np.radians(self.lat)
        lon = np.radians(self.lon)
        d_lon = np.angle(np.exp(1j * np.gradient(lon, axis=1)))  # across the date line too
        angle: np.ndarray = np.arctan2(np.gradient(lat, axis=1), d_lon * np.cos(lat))
        return angle


@dataclass(frozen=True)
class GridAngle:
    """The grid's angle (radians, from east to its first axis), on the points it is given on."""

    radians: np.ndarray
    points: PointsGrid


@dataclass(frozen=True)
class CurvilinearGrid:
    """Where a file's two components lie, and the angle that turns them to east and north (None: they are)."""

    east: PointsGrid
    north: PointsGrid
    angle: GridAngle | None

    def same_as(self, other: CurvilinearGrid) -> bool:
        angles = (self.angle, other.angle)
        same_angle = angles == (None, None) or (
            None not in angles
            and np.array_equal(self.angle.radians, other.angle.radians, equal_nan=True)  # type: ignore[union-attr]
            and self.angle.points.same_as(other.angle.points)  # type: ignore[union-attr]
        )
        return self.east.same_as(other.east) and self.north.same_as(other.north) and same_angle

    def regrid(self, cells: CellCentres, partial: bool = False) -> CurvilinearRegrid:
        """The weights from this grid to ``cells``; OutsideGrid when some cell centre is outside it
        (with ``partial``: when all are)."""
        plane, targets = plane_targets(cells)
        east = _weights(self.east, plane, targets, cells.shape, partial)
        north = east if self.north.same_as(self.east) else _weights(self.north, plane, targets, cells.shape, partial)
        turn = None
        if self.angle is not None:
            given = _weights(self.angle.points, plane, targets, cells.shape, partial)
            radians = self.angle.radians[given.rows][:, given.cols]
            cos = given.weights.apply(np.nan_to_num(np.cos(radians)))
            sin = given.weights.apply(np.nan_to_num(np.sin(radians)))
            length = np.hypot(cos, sin)  # 0 only beyond the grid, where nothing is turned
            turn = tuple(np.divide(part, length, out=np.zeros_like(part), where=length > 0) for part in (cos, sin))
        return CurvilinearRegrid(east=east, north=north, turn=turn)


@dataclass(frozen=True)
class GridWeights:
    """The block of a grid (``rows``, ``cols``) around the map and the weights from it to the cells."""

    rows: np.ndarray
    cols: np.ndarray
    weights: TriangleWeights


@dataclass(frozen=True)
class CurvilinearRegrid:
    """From the two components' blocks to east and north on the cells; ``turn`` the grid's (cos, sin) there."""

    east: GridWeights
    north: GridWeights
    turn: tuple[np.ndarray, np.ndarray] | None

    @property
    def outside(self) -> np.ndarray | None:
        """(H, W) bool: the cells beyond either component's points; None when there are none."""
        marks = [w.weights.outside for w in (self.east, self.north) if w.weights.outside is not None]
        return None if not marks else np.logical_or.reduce(marks)

    def needed(self, component: int) -> tuple[np.ndarray, np.ndarray]:
        """The rows and columns of component 0 (east) or 1 (north) to read."""
        weights = self.east if component == 0 else self.north
        return weights.rows, weights.cols

    def apply_pair(self, east: np.ndarray, north: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        along_first = self.east.weights.apply(east)
        along_second = self.north.weights.apply(north)
        if self.turn is None:
            return along_first, along_second
        cos, sin = self.turn
        return along_first * cos - along_second * sin, along_first * sin + along_second * cos


def plane_targets(cells: CellCentres) -> tuple[LocalPlane, np.ndarray]:
    """The plane around the map, and every cell centre on it (row after row), where triangles are found."""
    if cells.lat.ndim == 2:
        lat, lon = cells.lat.ravel(), cells.lon.ravel()
    else:
        lat, lon = (a.ravel() for a in np.meshgrid(cells.lat, cells.lon, indexing="ij"))
    plane = LocalPlane(lat0=float(np.mean(lat)), lon0=float(np.median(lon)))
    return plane, plane.project(lat, lon)


def _weights(
    grid: PointsGrid, plane: LocalPlane, targets: np.ndarray, shape: tuple[int, int], partial: bool
) -> GridWeights:
    """Weights on the points of ``grid`` near the targets: the few rows and columns around the map."""
    points = plane.project(grid.lat.ravel(), grid.lon.ravel()).reshape(*grid.lat.shape, 2)
    finite = np.isfinite(points).all(axis=2)
    if not finite.any():
        raise OutsideGrid((np.nan, np.nan), (float(targets[:, 1].min()), float(targets[:, 1].max())))
    step = max(
        float(np.nanmax(np.hypot(*np.moveaxis(np.diff(points, axis=axis), 2, 0)), initial=0.0)) for axis in (0, 1)
    )
    low, high = targets.min(axis=0) - MARGIN_POINTS * step, targets.max(axis=0) + MARGIN_POINTS * step
    near = finite & np.all((points >= low) & (points <= high), axis=2)
    if not near.any():
        raise OutsideGrid(
            (float(np.nanmin(grid.lat)), float(np.nanmax(grid.lat))),
            (float(targets[:, 1].min()), float(targets[:, 1].max())),
        )
    row_of, col_of = np.nonzero(near)
    rows = np.arange(max(0, int(row_of.min()) - 1), min(grid.lat.shape[0], int(row_of.max()) + 2))
    cols = np.arange(max(0, int(col_of.min()) - 1), min(grid.lat.shape[1], int(col_of.max()) + 2))
    block = points[rows][:, cols].reshape(-1, 2)
    usable = np.flatnonzero(np.isfinite(block).all(axis=1))
    found = delaunay_weights(block[usable], targets, shape, partial)
    # Corners index the block's finite points; the values come as the whole block.
    weights = replace(found, corners=usable[found.corners])
    return GridWeights(rows=rows, cols=cols, weights=weights)
