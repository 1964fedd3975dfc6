"""Which dimension of a gridded variable is time, latitude, longitude or depth.

Model products name their axes differently (``time``, ``valid_time``,
``lat``, ``latitude``, ``depth``, ``height`` ...); CF attributes decide where
they are present, names where they are not. A curvilinear model grid gives
its latitudes and longitudes as two-dimensional coordinates (named by the
variable's CF ``coordinates``, or on the variable's own dimensions, as the
ROMS ``lat_u``/``lon_u`` of ``u``): its two dimensions then take the places
of latitude and longitude, rows and columns.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Protocol

import numpy as np
import xarray as xr

from pelagrin_spill.forcing.errors import ForcingError

_TIME_NAMES = {"time", "valid_time", "ocean_time", "t", "times"}
_LAT_NAMES = {"lat", "latitude", "nav_lat", "lats"}
_LON_NAMES = {"lon", "longitude", "nav_lon", "lons", "long"}
_VERTICAL_NAMES = {"depth", "deptht", "depthu", "depthv", "z", "lev", "level", "height", "altitude", "s_rho", "plev"}
# Layers of unstructured models whose files give no values along them, and the index of their surface layer:
# FVCOM numbers its sigma layers from the surface down, SCHISM its levels from the bottom up.
_SURFACE_OF_LAYERS = {"siglay": 0, "nvrt": -1, "nschism_vgrid_layers": -1}
_VERTICAL_STANDARD_NAMES = {"depth", "height", "altitude", "air_pressure", "ocean_sigma_coordinate"}
_PRESSURE_UNITS = {"pa", "hpa", "mbar", "millibar", "millibars", "bar", "mb"}
# Two-dimensional latitudes and longitudes of the common models: ROMS lat_rho/lat_u, NEMO nav_lat/gphit.
_LAT_PREFIXES = ("lat_", "nav_lat", "gphi")
_LON_PREFIXES = ("lon_", "nav_lon", "glam")


@dataclass(frozen=True)
class Axes:
    """Dimension names of one variable, and the index taken along every other dimension.

    ``fixed`` holds the level nearest the surface for a depth or height axis
    and index 0 for any other dimension of size 1.
    """

    time: str
    lat: str  # on a curvilinear grid: the dimension of its rows
    lon: str  # on a curvilinear grid: the dimension of its columns
    fixed: dict[str, int]
    # The two-dimensional latitude and longitude variables of a curvilinear grid; None on a regular one.
    lat_name: str | None = None
    lon_name: str | None = None


class _Labelled(Protocol):
    """What the axis tests read of a coordinate, a DataArray or a Variable alike."""

    @property
    def attrs(self) -> dict[Any, Any]: ...


def _units(coord: _Labelled | None) -> str:
    return "" if coord is None else str(coord.attrs.get("units", "")).strip().lower()


def _is_time(name: str, coord: xr.DataArray | None) -> bool:
    if coord is not None:
        if np.issubdtype(coord.dtype, np.datetime64) or coord.dtype == object:
            return True
        if coord.attrs.get("standard_name") == "time" or coord.attrs.get("axis") == "T":
            return True
    return name.lower() in _TIME_NAMES


def _is_degrees(
    coord: _Labelled | None, standard_name: str, unit_suffixes: tuple[str, ...], names: set[str], name: str
) -> bool:
    if coord is not None:
        if coord.attrs.get("standard_name") == standard_name:
            return True
        units = _units(coord)
        if units.startswith("degree") and units.endswith(unit_suffixes):
            return True
        if units and not units.startswith("degree"):
            return False  # projected coordinates in metres, say
    return name.lower() in names


def _is_vertical(name: str, coord: xr.DataArray | None) -> bool:
    if coord is not None:
        attrs = coord.attrs
        if attrs.get("axis") == "Z" or "positive" in attrs or attrs.get("standard_name") in _VERTICAL_STANDARD_NAMES:
            return True
    return name.lower() in _VERTICAL_NAMES or name.lower() in _SURFACE_OF_LAYERS


def _surface_index(dataset: xr.Dataset, dim: str, what: str) -> int:
    """The level nearest the surface: the greatest pressure, else the value nearest zero."""
    if dim not in dataset.coords:
        if dataset.sizes[dim] == 1:
            return 0
        if dim.lower() in _SURFACE_OF_LAYERS:
            return _SURFACE_OF_LAYERS[dim.lower()] % dataset.sizes[dim]
        raise ForcingError(f"{what}: its vertical axis {dim!r} has no coordinate values, so its surface is unknown")
    coord = dataset[dim]
    values = np.asarray(coord.values, dtype=np.float64)
    if values.ndim > 1:  # FVCOM's siglay (siglay, node): the layers' mean over the other dimensions
        values = np.moveaxis(values, coord.dims.index(dim), 0).reshape(values.shape[coord.dims.index(dim)], -1).mean(axis=1)
    if not np.all(np.isfinite(values)):
        raise ForcingError(f"{what}: its vertical axis {dim!r} holds missing values")
    if _units(dataset[dim]) in _PRESSURE_UNITS:
        return int(np.argmax(values))
    return int(np.argmin(np.abs(values)))


def _has_two_dimensional(dataset: xr.Dataset, label: str) -> bool:
    """Whether the file holds a latitude (or longitude) of two or more dimensions: a curvilinear grid."""
    names = _LAT_NAMES if label == "latitude" else _LON_NAMES
    return any(
        variable.ndim >= 2
        and (variable.attrs.get("standard_name") == label or str(name).lower() in names)
        for name, variable in dataset.variables.items()
    )


def _is_two_dimensional(variable: _Labelled, name: str, label: str) -> bool:
    if label == "latitude":
        return _is_degrees(variable, label, ("north", "n"), _LAT_NAMES, name) or name.lower().startswith(_LAT_PREFIXES)
    return _is_degrees(variable, label, ("east", "e"), _LON_NAMES, name) or name.lower().startswith(_LON_PREFIXES)


def two_dimensional_grid(dataset: xr.Dataset, variable: xr.DataArray) -> tuple[str, str] | None:
    """The names of the latitude and longitude of every point of ``variable``, those it lists first.

    They are 2-D on two of its dimensions (a curvilinear grid), or 1-D on one of them that is not their own
    (the nodes or faces of an unstructured mesh).
    """
    listed = str(variable.encoding.get("coordinates", variable.attrs.get("coordinates", ""))).split()
    found: dict[str, str] = {}
    for name in [*listed, *map(str, dataset.variables)]:
        candidate = dataset.variables.get(name)
        if candidate is None or not set(candidate.dims) <= set(variable.dims):
            continue
        if not (candidate.ndim == 2 or (candidate.ndim == 1 and candidate.dims[0] != name)):
            continue
        for label in ("latitude", "longitude"):
            if label not in found and _is_two_dimensional(candidate, name, label):
                found[label] = name
                break
    if len(found) < 2 or dataset.variables[found["latitude"]].dims != dataset.variables[found["longitude"]].dims:
        return None
    return found["latitude"], found["longitude"]


def find_axes(dataset: xr.Dataset, variable: xr.DataArray, what: str) -> Axes:
    """The axes of ``variable``; ``what`` names it in messages ("currents file a.nc: uo")."""
    try:
        return _find_axes(dataset, variable, what, None)
    except ForcingError:
        grid = two_dimensional_grid(dataset, variable)
        if grid is None:
            raise
    return _find_axes(dataset, variable, what, grid)


def _find_axes(dataset: xr.Dataset, variable: xr.DataArray, what: str, grid: tuple[str, str] | None) -> Axes:
    """The axes of ``variable``, on the points of ``grid`` (the names of their latitude and longitude) if given."""
    dims = () if grid is None else tuple(map(str, dataset.variables[grid[0]].dims))
    rows, cols = (dims[0], dims[-1]) if dims else (None, None)  # a mesh's points: one dimension for both
    found: dict[str, str] = {}
    others: list[str] = []
    for dim in map(str, variable.dims):
        coord = dataset[dim] if dim in dataset.coords else None
        if coord is not None and coord.ndim != 1:
            coord = None
        if dim == rows:
            role = "lat"
            if rows == cols:
                found["lon"] = dim
        elif dim == cols:
            role = "lon"
        elif _is_time(dim, coord):
            role = "time"
        elif _is_degrees(coord, "latitude", ("north", "n"), _LAT_NAMES, dim):
            role = "lat"
        elif _is_degrees(coord, "longitude", ("east", "e"), _LON_NAMES, dim):
            role = "lon"
        elif _is_vertical(dim, coord):
            role = "vertical"
        else:
            others.append(dim)
            continue
        if role in found:
            raise ForcingError(f"{what} has two {role} axes, {found[role]!r} and {dim!r}")
        found[role] = dim

    for role, label in (("lat", "latitude"), ("lon", "longitude")):
        if role not in found:
            if not _has_two_dimensional(dataset, label):
                unknown = " and ".join(repr(dim) for dim in others)
                raise ForcingError(
                    f"{what} has no axis recognised as its {label} (dimensions {', '.join(map(str, variable.dims))}); "
                    f"if {unknown} {'are' if len(others) > 1 else 'is'} latitude and longitude in degrees, give "
                    'them the attributes standard_name = "latitude" and "longitude" (or units = "degrees_north" '
                    'and "degrees_east")'
                )
            raise ForcingError(
                f"{what} has no one-dimensional {label} axis (dimensions {', '.join(map(str, variable.dims))}), "
                "and no two-dimensional latitude and longitude on two of its dimensions: name them in its "
                "coordinates attribute"
            )
        if grid is None and found[role] not in dataset.coords:
            raise ForcingError(f"{what}: its {label} axis {found[role]!r} has no coordinate values")
    if "time" not in found:
        raise ForcingError(f"{what} has no time axis (dimensions {', '.join(map(str, variable.dims))})")
    if found["time"] not in dataset.coords:
        raise ForcingError(f"{what}: its time axis {found['time']!r} has no coordinate values")
    fixed = {}
    for dim in others:
        if dataset.sizes[dim] != 1:
            raise ForcingError(
                f"{what} has a dimension {dim!r} of size {dataset.sizes[dim]} that is not time, "
                "latitude, longitude, depth or height"
            )
        fixed[dim] = 0
    if "vertical" in found:
        fixed[found["vertical"]] = _surface_index(dataset, found["vertical"], what)
    lat_name, lon_name = grid if grid is not None else (None, None)
    return Axes(
        time=found["time"], lat=found["lat"], lon=found["lon"], fixed=fixed, lat_name=lat_name, lon_name=lon_name
    )
