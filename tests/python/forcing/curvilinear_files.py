"""Curvilinear forcing files written by the tests: a regular grid turned by an angle, in the layouts of the models.

The grid's points are ``(xi, eta)`` steps of ``step`` degrees (of latitude) along its two axes, turned
counter-clockwise by ``angle`` from east, around ``centre``; longitudes are stretched by the cosine of the
centre's latitude. Components along the grid's axes are the east and north of the field turned by ``-angle``.
"""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import numpy as np
import xarray as xr
from forcing_files import START

HOURS = np.arange(0.0, 7.0)
DEGREES_NORTH = {"units": "degrees_north", "standard_name": "latitude"}
DEGREES_EAST = {"units": "degrees_east", "standard_name": "longitude"}


def turned_points(centre, angle, step, xi, eta):
    """Latitudes and longitudes of grid points at (eta, xi) steps from ``centre`` on a grid turned by ``angle``."""
    theta = np.radians(angle)
    east = xi * step * np.cos(theta) - eta * step * np.sin(theta)
    north = xi * step * np.sin(theta) + eta * step * np.cos(theta)
    return centre[0] + north, centre[1] + east / np.cos(np.radians(centre[0]))


def along_grid(angle, east, north):
    """The components along the grid's first and second axes of a velocity (east, north)."""
    theta = np.radians(angle)
    return east * np.cos(theta) + north * np.sin(theta), -east * np.sin(theta) + north * np.cos(theta)


def _fields(east: Callable, north: Callable, lat, lon, angle, turned):
    """(time, rows, cols) components at the points, along the grid's axes if ``turned``."""
    e = np.stack([np.broadcast_to(east(lat, lon, h), lat.shape) for h in HOURS]).astype(np.float64)
    n = np.stack([np.broadcast_to(north(lat, lon, h), lat.shape) for h in HOURS]).astype(np.float64)
    return along_grid(angle, e, n) if turned else (e, n)


def _time(name):
    return (name, HOURS, {"units": f"hours since {np.datetime_as_string(START)}"})


def write_roms(path: Path, angle, east, north, centre=(11.0, -21.5), step=0.25, half=10, coordinates=False) -> Path:
    """ROMS-native: ``u`` on u-points between rho-points along xi, ``v`` between them along eta, both along
    the grid's axes, with the grid's ``angle`` in radians on the rho-points, under two sigma levels (the
    surface last; the deeper one holds 99 m/s)."""
    index = np.arange(-half, half + 1, dtype=np.float64)
    places = {"rho": (index, index), "u": (index, index[:-1] + 0.5), "v": (index[:-1] + 0.5, index)}
    coords = {"ocean_time": _time("ocean_time"), "s_rho": ("s_rho", [-0.9, -0.1], {"positive": "up"})}
    data = {}
    for point, (eta, xi) in places.items():
        dims = (f"eta_{point}", f"xi_{point}")
        lat, lon = turned_points(centre, angle, step, *np.meshgrid(xi, eta))
        coords[f"lat_{point}"] = (dims, lat, DEGREES_NORTH)
        coords[f"lon_{point}"] = (dims, lon, DEGREES_EAST)
        if point == "rho":
            data["angle"] = (dims, np.full(lat.shape, np.radians(angle)), {"units": "radians"})
            continue
        along = _fields(east, north, lat, lon, angle, turned=True)[0 if point == "u" else 1]
        layers = np.stack([np.full(along.shape, 99.0), along], axis=1)
        attrs = {"units": "meter second-1"}
        if coordinates:
            attrs["coordinates"] = f"lon_{point} lat_{point} ocean_time"
        data[point] = (("ocean_time", "s_rho", *dims), layers, attrs)
    ds = xr.Dataset(data, coords=coords)
    if coordinates:  # as written by ROMS: the coordinates are listed, not xarray's own
        for point in ("u", "v"):
            ds[point].encoding["coordinates"] = ds[point].attrs.pop("coordinates")
    ds.to_netcdf(path)
    return path


def write_same_points(
    path: Path, angle, east, north, centre=(11.0, -21.5), step=0.25, half=10, along_axes=True
) -> Path:
    """NEMO-like: both components on the same points, ``nav_lat``/``nav_lon`` on (y, x), no angle in the file;
    along the grid's axes (``sea_water_x_velocity``) or eastward and northward."""
    index = np.arange(-half, half + 1, dtype=np.float64)
    lat, lon = turned_points(centre, angle, step, *np.meshgrid(index, index))
    u, v = _fields(east, north, lat, lon, angle, turned=along_axes)
    names = ("sea_water_x_velocity", "sea_water_y_velocity") if along_axes else (
        "eastward_sea_water_velocity", "northward_sea_water_velocity")  # fmt: skip
    xr.Dataset(
        {
            "uo": (("time", "y", "x"), u, {"units": "m s-1", "standard_name": names[0]}),
            "vo": (("time", "y", "x"), v, {"units": "m s-1", "standard_name": names[1]}),
        },
        coords={"time": _time("time"), "nav_lat": (("y", "x"), lat, DEGREES_NORTH), "nav_lon": (("y", "x"), lon, DEGREES_EAST)},
    ).to_netcdf(path)
    return path
