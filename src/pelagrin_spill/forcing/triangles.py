"""Linear interpolation on triangles, from scattered model points to the map's cell centres.

A curvilinear model grid gives its points a latitude and a longitude each;
they are triangulated (scipy's Delaunay) and every cell centre takes the
barycentric weights of the three corners of its triangle. These are the
weights scipy's ``LinearNDInterpolator`` uses, computed here once per forcing
and applied to every forcing time as a weighted sum of three values, which
a Delaunay object cannot do for new values without redoing the search.
They reproduce a field linear in latitude and longitude exactly. (ESMF's
regridding weights would need a compiled library outside the Python
packages and gain nothing at the resolution of a forcing grid.)

The triangles are found in a local plane: longitude times the cosine of the
map's middle latitude, and latitude, with longitudes taken within half a
turn of the map's, so that a grid across the date line stays in one piece.
This is an affine change of latitude and longitude, so linear fields stay
linear, and triangles keep the shapes they have on the ground.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from scipy.spatial import Delaunay

from pelagrin_spill.forcing.regrid import OutsideGrid

# Barycentric weights this close below 0 still count as inside (points on an edge or corner).
EDGE_TOLERANCE = 1e-9


@dataclass(frozen=True)
class LocalPlane:
    """The plane in which triangles are found, around a reference latitude and longitude."""

    lat0: float
    lon0: float

    def project(self, lat: np.ndarray, lon: np.ndarray) -> np.ndarray:
        """(N, 2) points: x east, y north, in degrees of latitude."""
        east = np.mod(np.asarray(lon, dtype=np.float64) - self.lon0 + 180.0, 360.0) - 180.0
        return np.column_stack([east * np.cos(np.radians(self.lat0)), np.asarray(lat, dtype=np.float64)])


@dataclass(frozen=True)
class TriangleWeights:
    """For every target: the three source points of its triangle and their weights (summing to 1)."""

    corners: np.ndarray  # int (N, 3), into the source values given to ``apply``
    weights: np.ndarray  # float64 (N, 3)
    shape: tuple[int, ...]  # the targets' layout
    outside: np.ndarray | None = None  # ``shape`` bool: targets in no triangle (given 0); None: none is

    def apply(self, values: np.ndarray) -> np.ndarray:
        """``values`` (flattened source points, no NaN) on the targets, laid out as ``shape``."""
        flat = np.asarray(values, dtype=np.float64).ravel()
        result: np.ndarray = np.einsum("nk,nk->n", flat[self.corners], self.weights).reshape(self.shape)
        return result


def delaunay_weights(
    points: np.ndarray, targets: np.ndarray, shape: tuple[int, ...], partial: bool = False
) -> TriangleWeights:
    """Weights of ``targets`` (N, 2) on the Delaunay triangulation of ``points`` (M, 2).

    A target in no triangle raises OutsideGrid, or with ``partial`` is marked in ``outside``.
    """
    triangulation = Delaunay(points)
    found = triangulation.find_simplex(targets, tol=EDGE_TOLERANCE)
    return _barycentric(points, triangulation.simplices, found, targets, shape, partial)


def mesh_weights(
    points: np.ndarray, triangles: np.ndarray, targets: np.ndarray, shape: tuple[int, ...], partial: bool = False
) -> TriangleWeights:
    """Weights of ``targets`` on a mesh's own ``triangles`` (K, 3) of ``points``, which need not be Delaunay."""
    from matplotlib.tri import Triangulation

    found = Triangulation(points[:, 0], points[:, 1], triangles).get_trifinder()(targets[:, 0], targets[:, 1])
    return _barycentric(points, triangles, np.asarray(found), targets, shape, partial)


def _barycentric(
    points: np.ndarray,
    triangles: np.ndarray,
    found: np.ndarray,
    targets: np.ndarray,
    shape: tuple[int, ...],
    partial: bool,
) -> TriangleWeights:
    """The weights of every target in its triangle ``found`` (-1: in none)."""
    beyond = found < 0
    if beyond.all() or (beyond.any() and not partial):
        raise OutsideGrid(
            (float(points[:, 1].min()), float(points[:, 1].max())),
            (float(targets[:, 1].min()), float(targets[:, 1].max())),
        )
    corners = triangles[np.where(beyond, 0, found)]
    a, b, c = points[corners[:, 0]], points[corners[:, 1]], points[corners[:, 2]]
    ab, ac, at = b - a, c - a, targets - a
    area = ab[:, 0] * ac[:, 1] - ab[:, 1] * ac[:, 0]
    wb = (at[:, 0] * ac[:, 1] - at[:, 1] * ac[:, 0]) / area
    wc = (ab[:, 0] * at[:, 1] - ab[:, 1] * at[:, 0]) / area
    weights = np.column_stack([1.0 - wb - wc, wb, wc])
    weights[beyond] = 0.0
    outside = beyond.reshape(shape) if beyond.any() else None
    return TriangleWeights(corners=np.asarray(corners, dtype=np.intp), weights=weights, shape=shape, outside=outside)
