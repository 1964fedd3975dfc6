"""Unstructured forcing files written by the tests: a triangular mesh over the test map, as FVCOM and SCHISM lay it out.

The nodes are the example's jittered lattice (``lattice_mesh``), of 0.25 degrees over 9..13 N, 24..19 W
unless told. FVCOM keeps ``u``/``v`` at the elements' centres under sigma layers counted
from the surface; SCHISM keeps them at the nodes under levels counted from the bottom, with UGRID's
mesh topology (quadrilateral slots, the fourth node a fill value).
"""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import numpy as np
import xarray as xr
from forcing_files import START

from pelagrin_spill.forcing.model_grid_example import lattice_mesh

HOURS = np.arange(0.0, 7.0)
AROUND_BOX = (9.0, 13.0, -24.0, -19.0, 0.25)  # south, north, west, east, step: around the library tests' map


def mesh(box=AROUND_BOX):
    """(lat, lon) of the nodes and the (K, 3) triangles from 0."""
    return lattice_mesh(*box, seed=7)


def _time():
    return ("time", HOURS, {"units": f"hours since {np.datetime_as_string(START)}"})


def _values(field: Callable, lat, lon):
    return np.stack([np.broadcast_to(field(lat, lon, h), lat.shape) for h in HOURS]).astype(np.float64)


def _under_surface(values, surface_first):
    """(time, layer, point) with the field on the surface layer and 99 m/s on the one below."""
    deep = np.full(values.shape, 99.0)
    return np.stack([values, deep] if surface_first else [deep, values], axis=1)


def write_fvcom(path: Path, east: Callable, north: Callable, box=AROUND_BOX) -> Path:
    lat, lon, triangles = mesh(box)
    latc, lonc = lat[triangles].mean(axis=1), lon[triangles].mean(axis=1)
    velocity = {"units": "meters s-1"}
    xr.Dataset(
        {
            "u": (("time", "siglay", "nele"), _under_surface(_values(east, latc, lonc), True),
                  {**velocity, "standard_name": "eastward_sea_water_velocity"}),
            "v": (("time", "siglay", "nele"), _under_surface(_values(north, latc, lonc), True),
                  {**velocity, "standard_name": "northward_sea_water_velocity"}),
            "nv": (("three", "nele"), (triangles + 1).T.astype(np.int32)),
        },
        coords={
            "time": _time(),
            "lat": ("node", lat, {"standard_name": "latitude", "units": "degrees_north"}),
            "lon": ("node", lon, {"standard_name": "longitude", "units": "degrees_east"}),
            "latc": ("nele", latc, {"standard_name": "latitude", "units": "degrees_north"}),
            "lonc": ("nele", lonc, {"standard_name": "longitude", "units": "degrees_east"}),
            # FVCOM's sigma of every layer at every node, under its dimension's own name.
            "siglay": (("siglay", "node"), np.tile([[-0.25], [-0.75]], lat.size), {"positive": "up"}),
        },
    ).to_netcdf(path)  # fmt: skip
    return path


def write_schism(path: Path, east: Callable, north: Callable, connectivity: bool = True, box=AROUND_BOX) -> Path:
    lat, lon, triangles = mesh(box)
    faces = np.column_stack([triangles + 1, np.full(len(triangles), -1)]).astype(np.int32)
    node = "nSCHISM_hgrid_node"
    data = {
        "horizontalVelX": (("time", node, "nSCHISM_vgrid_layers"), np.moveaxis(_under_surface(_values(east, lat, lon), False), 1, 2), {"units": "m/s"}),
        "horizontalVelY": (("time", node, "nSCHISM_vgrid_layers"), np.moveaxis(_under_surface(_values(north, lat, lon), False), 1, 2), {"units": "m/s"}),
        "SCHISM_hgrid": ((), 0, {
            "cf_role": "mesh_topology", "topology_dimension": 2,
            "node_coordinates": "SCHISM_hgrid_node_x SCHISM_hgrid_node_y",
            "face_node_connectivity": "SCHISM_hgrid_face_nodes",
        }),
    }  # fmt: skip
    if connectivity:
        data["SCHISM_hgrid_face_nodes"] = (
            ("nSCHISM_hgrid_face", "nMaxSCHISM_hgrid_face_nodes"), faces, {"start_index": 1}
        )
    xr.Dataset(
        data,
        coords={
            "time": _time(),
            "SCHISM_hgrid_node_y": (node, lat, {"standard_name": "latitude", "units": "degrees_north"}),
            "SCHISM_hgrid_node_x": (node, lon, {"standard_name": "longitude", "units": "degrees_east"}),
        },
    ).to_netcdf(path)
    return path
