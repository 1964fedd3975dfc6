"""Velocities on an unstructured (triangular) model mesh, interpolated to the map's cell centres.

The layouts read are UGRID's (a variable with ``cf_role = "mesh_topology"``
naming its ``face_node_connectivity``, as SCHISM writes) and FVCOM's (``nv``,
the three nodes of every element, counted from 1). Values on the nodes are
interpolated linearly on the mesh's own triangles, which follow its coasts;
values on the faces (FVCOM's ``u`` and ``v`` at the elements' centres) on
the Delaunay triangles of those centres, the mesh giving no triangles of
its own between them. Either reproduces a field linear in latitude and
longitude exactly.
"""

from __future__ import annotations

from dataclasses import dataclass, replace

import numpy as np
import xarray as xr

from pelagrin_spill.forcing.cells import CellCentres
from pelagrin_spill.forcing.curvilinear import plane_targets
from pelagrin_spill.forcing.errors import ForcingError
from pelagrin_spill.forcing.triangles import LocalPlane, TriangleWeights, delaunay_weights, mesh_weights

FVCOM_CONNECTIVITY = "nv"
MAX_FACE_NODES = 8  # the widest faces a connectivity is taken to list (UGRID allows polygons)


@dataclass(frozen=True)
class MeshPoints:
    """The latitudes and longitudes of the points (nodes or faces) one component is given on."""

    lat: np.ndarray
    lon: np.ndarray
    triangles: np.ndarray | None  # (K, 3) node indices from 0 for nodes; None for faces (Delaunay)

    def same_as(self, other: MeshPoints) -> bool:
        def same(a: np.ndarray | None, b: np.ndarray | None) -> bool:
            return (a is None and b is None) or (a is not None and b is not None and np.array_equal(a, b))

        return same(self.lat, other.lat) and same(self.lon, other.lon) and same(self.triangles, other.triangles)


@dataclass(frozen=True)
class MeshGrid:
    """Where a file's two components lie on its mesh (eastward and northward: a mesh's are not turned)."""

    east: MeshPoints
    north: MeshPoints

    def same_as(self, other: MeshGrid) -> bool:
        return self.east.same_as(other.east) and self.north.same_as(other.north)

    def regrid(self, cells: CellCentres, partial: bool = False) -> MeshRegrid:
        plane, targets = plane_targets(cells)
        east = _weights(self.east, plane, targets, cells.shape, partial)
        north = east if self.north.same_as(self.east) else _weights(self.north, plane, targets, cells.shape, partial)
        return MeshRegrid(east, north)


@dataclass(frozen=True)
class MeshWeights:
    """The points of a mesh to read (``points``, consecutive) and the weights from them to the cells."""

    points: np.ndarray
    weights: TriangleWeights


@dataclass(frozen=True)
class MeshRegrid:
    east: MeshWeights
    north: MeshWeights

    @property
    def outside(self) -> np.ndarray | None:
        """(H, W) bool: the cells in no triangle of either component; None when there are none."""
        marks = [w.weights.outside for w in (self.east, self.north) if w.weights.outside is not None]
        return None if not marks else np.logical_or.reduce(marks)

    def needed(self, component: int) -> tuple[np.ndarray]:
        """The points of component 0 (east) or 1 (north) to read."""
        return ((self.east if component == 0 else self.north).points,)

    def apply_pair(self, east: np.ndarray, north: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        return self.east.weights.apply(east), self.north.weights.apply(north)


def _weights(
    points: MeshPoints, plane: LocalPlane, targets: np.ndarray, shape: tuple[int, int], partial: bool
) -> MeshWeights:
    projected = plane.project(points.lat, points.lon)
    if points.triangles is None:
        found = delaunay_weights(projected, targets, shape, partial)
    else:
        found = mesh_weights(projected, points.triangles, targets, shape, partial)
    # The run of points from the first to the last corner of the cells' triangles is read, as one slice:
    # the readers take a slice many times faster than a list of scattered points.
    first, last = int(found.corners.min()), int(found.corners.max())
    return MeshWeights(np.arange(first, last + 1), replace(found, corners=found.corners - first))


def mesh_points(dataset: xr.Dataset, lat_name: str, lon_name: str, what: str) -> MeshPoints:
    """The points of a component whose latitude and longitude are ``lat_name`` and ``lon_name`` (1-D)."""
    lat = np.asarray(dataset.variables[lat_name].values, dtype=np.float64)
    lon = np.asarray(dataset.variables[lon_name].values, dtype=np.float64)
    dim = str(dataset.variables[lat_name].dims[0])
    triangles, nodes_dim = _connectivity(dataset, what)
    if dim == nodes_dim:
        return MeshPoints(lat, lon, triangles)
    return MeshPoints(lat, lon, None)


def _connectivity(dataset: xr.Dataset, what: str) -> tuple[np.ndarray | None, str | None]:
    """The mesh's triangles (K, 3) from 0, and the dimension of its nodes; (None, None) if it gives none."""
    topology = next(
        (v for v in dataset.variables.values() if v.attrs.get("cf_role") == "mesh_topology"), None
    )
    if topology is not None and "face_node_connectivity" in topology.attrs:
        name = str(topology.attrs["face_node_connectivity"])
        nodes = str(topology.attrs.get("node_coordinates", "")).split()
    elif FVCOM_CONNECTIVITY in dataset.variables:
        name, nodes = FVCOM_CONNECTIVITY, []
    else:
        return None, None
    if name not in dataset.variables:
        raise ForcingError(f"{what}: its mesh names a face_node_connectivity {name!r} that the file does not hold")
    variable = dataset.variables[name]
    faces = np.asarray(variable.values)
    # Faces by their nodes: three for FVCOM's triangles (its nv is (three, nele)), three to MAX_FACE_NODES
    # slots in UGRID, in either order.
    widths = range(3, 4) if name == FVCOM_CONNECTIVITY else range(3, MAX_FACE_NODES + 1)
    if faces.ndim == 2 and faces.shape[1] not in widths and faces.shape[0] in widths:
        faces = faces.T
    if faces.ndim != 2 or faces.shape[1] not in widths:
        raise ForcingError(f"{what}: its connectivity {name!r} of shape {faces.shape} is not faces by their nodes")
    start = int(variable.attrs.get("start_index", 1 if name == FVCOM_CONNECTIVITY else 0))
    triangles = _triangles(faces, start, what, name)
    nodes_dim = None
    for node_name in nodes:
        if node_name in dataset.variables:
            nodes_dim = str(dataset.variables[node_name].dims[0])
    if nodes_dim is None:
        nodes_dim = "node"  # FVCOM's
    return triangles, nodes_dim


def _triangles(faces: np.ndarray, start: int, what: str, name: str) -> np.ndarray:
    """The triangles of faces of three or more nodes (fill values past a face's last node), from 0."""
    fill = ~np.isfinite(faces.astype(np.float64)) | (faces < start)
    corners = np.where(fill, -1, faces - start).astype(np.int64)
    triangles = []
    # A face of n nodes is split into the n - 2 triangles of a fan around its first node.
    for third in range(2, corners.shape[1]):
        fan = corners[:, [0, third - 1, third]]
        triangles.append(fan[(fan >= 0).all(axis=1)])
    result = np.concatenate(triangles)
    if result.size == 0:
        raise ForcingError(f"{what}: its connectivity {name!r} holds no triangle")
    return result
