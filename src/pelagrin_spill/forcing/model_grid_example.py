"""The example currents on the grids of regional ocean models, written as CF-NetCDF for the default map.

The same made-up currents as ``example`` (shelf current, tides, the drifting
eddy), for the first day, laid out as two kinds of regional model write them:

- ``example_roms_currents.nc``, ROMS-native: a curvilinear grid of 0.06
  degree steps turned 35 degrees counter-clockwise from east (along the
  shelf), ``u`` on the u-points and ``v`` on the v-points between the
  rho-points, both along the grid's axes, the grid's ``angle`` on the
  rho-points, under two sigma levels (the surface last), land as missing;
- ``example_mesh_currents.nc``, an unstructured mesh as SCHISM writes it
  (UGRID ``face_node_connectivity`` counted from 1, the velocities at the
  nodes under levels counted from the bottom): a lattice of 0.08 degrees,
  every node but the edge ones moved by up to a third of a step, every square
  split into two triangles.

Run as ``python -m pelagrin_spill.forcing.model_grid_example [FOLDER]``.
"""

from __future__ import annotations

import sys
from pathlib import Path

import numpy as np
import xarray as xr

from pelagrin_spill.forcing.example import DEFAULT_BOX, START, current_field, sea_at, write_command

ROMS_FILE = "example_roms_currents.nc"
MESH_FILE = "example_mesh_currents.nc"
HOURS = np.arange(25, dtype=np.float64)
ROMS_ANGLE = 35.0  # degrees, counter-clockwise from east to the grid's first axis
ROMS_STEP = 0.06  # degrees of latitude
MESH_STEP = 0.08  # as the regular example's grid
MARGIN = 0.2  # degrees beyond the map's box
_LAT = {"standard_name": "latitude", "units": "degrees_north"}
_LON = {"standard_name": "longitude", "units": "degrees_east"}


def _time() -> tuple[str, np.ndarray, dict[str, str]]:
    return ("time", HOURS, {"standard_name": "time", "units": f"hours since {np.datetime_as_string(START)}"})


def _centre() -> tuple[float, float]:
    lat_min, lat_max, lon_min, lon_max = DEFAULT_BOX
    return (lat_min + lat_max) / 2.0, (lon_min + lon_max) / 2.0


def _currents(lat: np.ndarray, lon: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """(time, points...) eastward and northward currents, missing on land."""
    sea = sea_at(lat, lon)
    fields = [current_field(float(hour), lat, lon) for hour in HOURS]
    east = np.stack([np.where(sea, e, np.nan) for e, _ in fields])
    north = np.stack([np.where(sea, n, np.nan) for _, n in fields])
    return east, north


def roms_dataset() -> xr.Dataset:
    lat0, lon0 = _centre()
    theta = np.radians(ROMS_ANGLE)
    lat_min, lat_max, lon_min, lon_max = DEFAULT_BOX
    # Half the diagonal of the box (in degrees of latitude) and a margin: the turned grid covers the map.
    reach = 0.5 * np.hypot(lat_max - lat_min, (lon_max - lon_min) * np.cos(np.radians(lat0))) + MARGIN
    index = np.arange(-np.ceil(reach / ROMS_STEP), np.ceil(reach / ROMS_STEP) + 1)
    places = {"rho": (index, index), "u": (index, index[:-1] + 0.5), "v": (index[:-1] + 0.5, index)}
    coords: dict[str, tuple[object, ...]] = {"ocean_time": _time(), "s_rho": ("s_rho", [-0.9, -0.1], {"positive": "up"})}
    data: dict[str, tuple[object, ...]] = {}
    for point, (eta, xi) in places.items():
        dims = (f"eta_{point}", f"xi_{point}")
        xi2, eta2 = np.meshgrid(xi, eta)
        east_deg = ROMS_STEP * (xi2 * np.cos(theta) - eta2 * np.sin(theta))
        lat = lat0 + ROMS_STEP * (xi2 * np.sin(theta) + eta2 * np.cos(theta))
        lon = lon0 + east_deg / np.cos(np.radians(lat0))
        coords[f"lat_{point}"] = (dims, lat, _LAT)
        coords[f"lon_{point}"] = (dims, lon, _LON)
        if point == "rho":
            data["angle"] = (dims, np.full(lat.shape, theta), {"long_name": "angle between XI-axis and EAST", "units": "radians"})
            continue
        east, north = _currents(lat, lon)
        # Along the grid's first (u) or second (v) axis.
        along = east * np.cos(theta) + north * np.sin(theta) if point == "u" else -east * np.sin(theta) + north * np.cos(theta)
        layers = np.stack([0.5 * along, along], axis=1).astype(np.float32)  # slower below the surface
        name = "sea_water_x_velocity_at_u_location" if point == "u" else "sea_water_y_velocity_at_v_location"
        data[point] = (("ocean_time", "s_rho", *dims), layers, {"standard_name": name, "units": "meter second-1"})
    return xr.Dataset(data, coords=coords, attrs={"Conventions": "CF-1.8", "title": "Example currents on a ROMS grid"})


def lattice_mesh(
    south: float, north: float, west: float, east: float, step: float, seed: int
) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """(lat, lon) of the nodes of a lattice of ``step`` degrees over the box, every node but the edge ones
    moved by up to a third of a step (a fixed draw from ``seed``, so no triangle is a right one), and the
    (K, 3) triangles from 0: every square split in two along alternating diagonals."""
    lat1 = np.arange(south, north + step / 2, step)
    lon1 = np.arange(west, east + step / 2, step)
    lat, lon = (a.ravel() for a in np.meshgrid(lat1, lon1, indexing="ij"))
    inner = (lat > lat1[0]) & (lat < lat1[-1]) & (lon > lon1[0]) & (lon < lon1[-1])
    jitter = np.random.default_rng(seed).uniform(-step / 3, step / 3, size=(2, lat.size))
    lat, lon = lat + np.where(inner, jitter[0], 0.0), lon + np.where(inner, jitter[1], 0.0)
    cols = lon1.size
    faces = []
    for row in range(lat1.size - 1):
        for col in range(cols - 1):
            a, b, c, d = row * cols + col, row * cols + col + 1, (row + 1) * cols + col + 1, (row + 1) * cols + col
            faces += [[a, b, c], [a, c, d]] if (row + col) % 2 else [[a, b, d], [b, c, d]]
    return lat, lon, np.array(faces)


def mesh_dataset() -> xr.Dataset:
    lat_min, lat_max, lon_min, lon_max = DEFAULT_BOX
    lat, lon, faces = lattice_mesh(lat_min - MARGIN, lat_max + MARGIN, lon_min - MARGIN, lon_max + MARGIN, MESH_STEP, 2010)
    east, north = _currents(lat, lon)
    node, levels = "nSCHISM_hgrid_node", "nSCHISM_vgrid_layers"
    layered = {
        name: np.stack([0.5 * values, values], axis=2).astype(np.float32) for name, values in (("x", east), ("y", north))
    }
    return xr.Dataset(
        {
            "horizontalVelX": (("time", node, levels), layered["x"], {"units": "m/s"}),
            "horizontalVelY": (("time", node, levels), layered["y"], {"units": "m/s"}),
            "SCHISM_hgrid": ((), 0, {
                "cf_role": "mesh_topology", "topology_dimension": 2,
                "node_coordinates": "SCHISM_hgrid_node_x SCHISM_hgrid_node_y",
                "face_node_connectivity": "SCHISM_hgrid_face_nodes",
            }),
            "SCHISM_hgrid_face_nodes": (
                ("nSCHISM_hgrid_face", "nMaxSCHISM_hgrid_face_nodes"),
                np.column_stack([faces + 1, np.full(len(faces), -1)]).astype(np.int32),
                {"start_index": 1, "cf_role": "face_node_connectivity"},
            ),
        },
        coords={
            "time": _time(),
            "SCHISM_hgrid_node_y": (node, lat, _LAT),
            "SCHISM_hgrid_node_x": (node, lon, _LON),
        },
        attrs={"Conventions": "CF-1.8", "title": "Example currents on an unstructured mesh"},
    )  # fmt: skip


def write_model_grid_examples(folder: str | Path) -> tuple[Path, Path]:
    """Writes the two files into ``folder`` (made if missing); returns their paths (ROMS, mesh)."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    paths = folder / ROMS_FILE, folder / MESH_FILE
    for path, dataset in zip(paths, (roms_dataset(), mesh_dataset())):
        encoding = {name: {"zlib": True, "complevel": 4} for name in dataset.data_vars}
        dataset.to_netcdf(path, engine="netcdf4", format="NETCDF4", encoding=encoding)
    return paths


def main(argv: list[str] | None = None) -> int:
    return write_command(
        argv,
        "python -m pelagrin_spill.forcing.model_grid_example",
        "Write the example currents for the default map on a ROMS grid and on a mesh (one day, hourly).",
        write_model_grid_examples,
    )


if __name__ == "__main__":
    sys.exit(main())
