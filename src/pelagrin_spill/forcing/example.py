"""A small, made-up but realistic forcing for the default map, written as CF-NetCDF.

No data can be downloaded at run time, so the README's example and the tests
drive the default map (the northern Gulf of Mexico around the Deepwater
Horizon site) with fields made here, hourly for three days:

- ``example_currents.nc``, laid out like an ocean-model product (``uo``/``vo``
  on a 0.08 degree grid with a one-level depth axis, land as missing values
  taken from the latitude-longitude map of the same coast that runs in cell
  units default to): a weak westward shelf current, a diurnal and
  a semidiurnal tidal ellipse, and an anticyclonic eddy of 0.6 m/s that
  drifts west-southwest by about 25 km;
- ``example_winds.nc``, laid out like a weather reanalysis (``u10``/``v10``
  on a 0.25 degree grid, latitudes north to south, longitudes 0..360): a
  south-easterly of about 6 m/s, stronger offshore, whose direction turns
  through a full circle of 3 m/s once a day, as a sea breeze does.

The fields are closed formulas of time and position with no random draw, so
the files hold the same values every time. Run as
``python -m pelagrin_spill.forcing.example [FOLDER]``. The package ships the
two files as written here (``shipped_example_forcing``): they drive the
example spill that ``pelagrin run`` runs when given no scenario.
"""

from __future__ import annotations

import argparse
from collections.abc import Callable, Hashable, Sequence
from importlib import resources
from typing import Any
import math
import sys
from pathlib import Path

import numpy as np
import xarray as xr

from pelagrin_spill.io.map_file import SEA, cell_units_map_path
from pelagrin_spill.maps.spill_map import load_map

CURRENTS_FILE = "example_currents.nc"
WINDS_FILE = "example_winds.nc"
# The box (LAT_MIN LAT_MAX LON_MIN LON_MAX) that the installed maps of this coast cover, the grids below
# with a margin: the latitude-longitude map's cells divide it evenly, and the square cells of the
# default map reach a little past its south-east corner.
DEFAULT_BOX = (28.2, 30.7, -90.6, -86.3)
START = np.datetime64("2010-04-22T00:00", "s")
HOURS = 72
EARTH_RADIUS_M = 6_371_000.0
FILL = np.float32(-32767.0)

_OCEAN_LAT = np.round(28.1 + 0.08 * np.arange(34), 6)  # 28.10 .. 30.74
_OCEAN_LON = np.round(-90.68 + 0.08 * np.arange(57), 6)  # -90.68 .. -86.20
_WEATHER_LAT = 31.0 - 0.25 * np.arange(14)  # 31.00 .. 27.75, north to south
_WEATHER_LON = 269.0 + 0.25 * np.arange(21)  # 269.00 .. 274.00 (-91.00 .. -86.00)

# Tidal ellipses (major axis along the shelf, towards 60 degrees from north): period h, major, minor m/s, phase.
_TIDES = ((23.93, 0.08, 0.03, 0.0), (12.42, 0.04, 0.01, 1.1))
_SHELF_CURRENT = (-0.05, 0.0)
_EDDY_START = (28.45, -88.0)  # lat, lon of its centre at the start
_EDDY_DRIFT_KM_PER_DAY = (-8.0, -3.0)  # east, north
_EDDY_RADIUS_KM = 35.0
_EDDY_SPEED = 0.6  # m/s, at the radius
_MEAN_WIND = (-4.2, 4.2)  # from the south-east, m/s
_BREEZE = 3.0  # m/s, turning clockwise once a day


def _hours() -> np.ndarray:
    return np.arange(HOURS + 1, dtype=np.float64)


def _km_east_north(lat: np.ndarray, lon: np.ndarray, lat0: float, lon0: float) -> tuple[np.ndarray, np.ndarray]:
    """Local east and north distances in km from (lat0, lon0)."""
    km_per_degree = math.pi * EARTH_RADIUS_M / 180.0 / 1000.0
    return (lon - lon0) * km_per_degree * np.cos(np.radians(lat0)), (lat - lat0) * km_per_degree


def current_field(hour: float, lat: np.ndarray, lon: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Eastward and northward current (m/s) at ``hour`` after the start, on the 2-D ``lat``, ``lon``."""
    east = np.full(lat.shape, _SHELF_CURRENT[0])
    north = np.full(lat.shape, _SHELF_CURRENT[1])
    along = math.radians(60.0)  # direction of the major axis, clockwise from north
    for period, major, minor, phase in _TIDES:
        angle = 2.0 * math.pi * hour / period + phase
        a, b = major * math.cos(angle), minor * math.sin(angle)
        east += a * math.sin(along) + b * math.cos(along)
        north += a * math.cos(along) - b * math.sin(along)
    days = hour / 24.0
    lat0 = _EDDY_START[0] + _EDDY_DRIFT_KM_PER_DAY[1] * days / 111.2
    lon0 = _EDDY_START[1] + _EDDY_DRIFT_KM_PER_DAY[0] * days / (111.2 * math.cos(math.radians(lat0)))
    dx, dy = _km_east_north(lat, lon, lat0, lon0)
    r2 = (dx * dx + dy * dy) / (_EDDY_RADIUS_KM * _EDDY_RADIUS_KM)
    # Tangential speed (V r / R) exp((1 - r^2 / R^2) / 2): largest, V, at r = R; clockwise (anticyclonic).
    swirl = _EDDY_SPEED / _EDDY_RADIUS_KM * np.exp(0.5 * (1.0 - r2))
    return east + swirl * dy, north - swirl * dx


def wind_field(hour: float, lat: np.ndarray, lon: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Eastward and northward wind at 10 m (m/s) at ``hour`` after the start."""
    offshore = 0.85 + 0.3 * np.clip((30.5 - lat) / 2.5, 0.0, 1.0)  # stronger away from the coast
    angle = 2.0 * math.pi * hour / 24.0
    east = (_MEAN_WIND[0] + _BREEZE * math.cos(angle)) * offshore
    north = (_MEAN_WIND[1] - _BREEZE * math.sin(angle)) * offshore
    return east + 0.0 * lon, north + 0.0 * lon


def sea_at(lat: np.ndarray, lon: np.ndarray) -> np.ndarray:
    """True where the latitude-longitude map of the box has sea (points outside it count as sea), as the ocean model's mask."""
    grid = load_map(cell_units_map_path()).grid
    cols, rows = grid.shape
    lat_min, lat_max, lon_min, lon_max = DEFAULT_BOX
    x = np.floor((lon - lon_min) / (lon_max - lon_min) * cols).astype(int)
    y = np.floor((lat - lat_min) / (lat_max - lat_min) * rows).astype(int)
    inside = (0 <= x) & (x < cols) & (0 <= y) & (y < rows)
    sea = np.ones(lat.shape, dtype=bool)
    sea[inside] = grid[x[inside], y[inside]] == SEA
    return sea


def _time_coordinate(units: str) -> tuple[np.ndarray, dict[str, str]]:
    seconds_per = {"hours": 3600.0, "seconds": 1.0}[units.split()[0]]
    reference = np.datetime64(units.split(" since ")[1].replace(" ", "T"), "s")
    offsets = ((START - reference).astype(np.int64) + _hours() * 3600.0) / seconds_per
    return offsets, {"standard_name": "time", "long_name": "time", "units": units, "calendar": "gregorian", "axis": "T"}


def _coordinates(lat: np.ndarray, lon: np.ndarray, lon_units: str = "degrees_east") -> dict[str, tuple[str, np.ndarray, dict[str, str]]]:
    return {
        "latitude": (
            "latitude",
            lat,
            {"standard_name": "latitude", "long_name": "latitude", "units": "degrees_north", "axis": "Y"},
        ),
        "longitude": (
            "longitude",
            lon,
            {"standard_name": "longitude", "long_name": "longitude", "units": lon_units, "axis": "X"},
        ),
    }


def _speed(standard_name: str, long_name: str) -> dict[str, str]:
    return {"standard_name": standard_name, "long_name": long_name, "units": "m s-1"}


def _global_attributes(title: str) -> dict[str, str]:
    return {
        "Conventions": "CF-1.8",
        "title": title,
        "institution": "pelagrin",
        "source": "synthetic fields made by pelagrin_spill.forcing.example (not observed, not a model run)",
        "history": "written by python -m pelagrin_spill.forcing.example",
        "comment": "for the default pelagrin map, box 28.2 to 30.7 N, 90.6 to 86.3 W",
    }


def currents_dataset() -> xr.Dataset:
    lat2, lon2 = np.meshgrid(_OCEAN_LAT, _OCEAN_LON, indexing="ij")
    sea = sea_at(lat2, lon2)
    fields = [current_field(hour, lat2, lon2) for hour in _hours()]
    east = np.stack([np.where(sea, e, np.nan) for e, _ in fields])[:, None].astype(np.float32)
    north = np.stack([np.where(sea, n, np.nan) for _, n in fields])[:, None].astype(np.float32)
    time, time_attrs = _time_coordinate("hours since 1950-01-01 00:00:00")
    dims = ("time", "depth", "latitude", "longitude")
    return xr.Dataset(
        {
            "uo": (dims, east, _speed("eastward_sea_water_velocity", "eastward current")),
            "vo": (dims, north, _speed("northward_sea_water_velocity", "northward current")),
        },
        coords={
            "time": ("time", time, time_attrs),
            "depth": (
                "depth",
                np.array([0.494]),
                {"standard_name": "depth", "long_name": "depth", "units": "m", "positive": "down", "axis": "Z"},
            ),
            **_coordinates(_OCEAN_LAT, _OCEAN_LON),
        },
        attrs=_global_attributes("Example surface currents: shelf current, tides and a drifting eddy"),
    )


def winds_dataset() -> xr.Dataset:
    lat2, lon2 = np.meshgrid(_WEATHER_LAT, _WEATHER_LON, indexing="ij")
    fields = [wind_field(hour, lat2, lon2) for hour in _hours()]
    time, time_attrs = _time_coordinate("seconds since 1970-01-01 00:00:00")
    dims = ("valid_time", "latitude", "longitude")
    return xr.Dataset(
        {
            "u10": (
                dims,
                np.stack([e for e, _ in fields]).astype(np.float32),
                _speed("eastward_wind", "10 metre eastward wind"),
            ),
            "v10": (
                dims,
                np.stack([n for _, n in fields]).astype(np.float32),
                _speed("northward_wind", "10 metre northward wind"),
            ),
        },
        coords={"valid_time": ("valid_time", time, time_attrs), **_coordinates(_WEATHER_LAT, _WEATHER_LON)},
        attrs=_global_attributes("Example 10 m winds: a south-easterly turning with a daily sea breeze"),
    )


def _encoding(dataset: xr.Dataset) -> dict[Hashable, dict[str, Any]]:
    encoding = {name: {"zlib": True, "complevel": 4, "_FillValue": FILL} for name in dataset.data_vars}
    for name in dataset.coords:
        encoding[name] = {"_FillValue": None}
    return encoding


def write_example_forcing(folder: str | Path) -> tuple[Path, Path]:
    """Writes the two files into ``folder`` (made if missing); returns their paths."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    paths = folder / CURRENTS_FILE, folder / WINDS_FILE
    for path, dataset in zip(paths, (currents_dataset(), winds_dataset())):
        dataset.to_netcdf(path, engine="netcdf4", format="NETCDF4", encoding=_encoding(dataset))
    return paths


def shipped_example_forcing() -> tuple[Path, Path]:
    """The paths of the two files as installed with the package (currents, winds)."""
    folder = resources.files("pelagrin_spill") / "forcing" / "data"
    return Path(str(folder / CURRENTS_FILE)), Path(str(folder / WINDS_FILE))


def write_command(
    argv: list[str] | None, prog: str, description: str, write: Callable[[Path], Sequence[Path]]
) -> int:
    """The command of an example-writing module: ``write`` into the folder given, and say what it wrote."""
    parser = argparse.ArgumentParser(prog=prog, description=description)
    parser.add_argument("folder", nargs="?", default="pelagrin-out/forcing", help="where to write them (%(default)s)")
    args = parser.parse_args(argv)
    for path in write(Path(args.folder)):
        print(f"wrote {path} ({path.stat().st_size / 1e6:.2f} MB)")
    return 0


def main(argv: list[str] | None = None) -> int:
    return write_command(
        argv,
        "python -m pelagrin_spill.forcing.example",
        "Write the example currents and winds for the default map (three days, hourly).",
        write_example_forcing,
    )


if __name__ == "__main__":
    sys.exit(main())
