"""Results as CF-1.8 NetCDF files (``run.nc``, ``ensemble.nc``), built with xarray.

Layout of the grids: (time, y, x) on a projected map, with ``x`` and ``y`` the
cell centres in metres on the plane, ``x_bnds``/``y_bnds`` the cell edges,
two-dimensional ``lat``/``lon`` of every centre and a ``crs`` grid-mapping
variable (from pyproj) that the grids name; (time, lat, lon) on a
latitude-longitude map, with ``lat`` and ``lon`` the cell centres and
``lat_bnds``/``lon_bnds`` the cell edges; (time, y, x) in cell indices on a
map without a georeference. The positions of particles and sources carry
units but no standard name, so that the grid's ``lat`` and ``lon`` are the
only latitude and longitude a CF-aware reader (cf-xarray's
``ds.cf["latitude"]``) finds. The simulator's own
arrays are indexed [x, y], so they are transposed on the way in. The first
dimension is ``time`` (real time, with the step number ``step`` beside it)
when the run was given in physical units, and ``step`` otherwise. The parameters of the run and its
summary are global attributes (``parameter_*``, ``summary_*``).

The files are NetCDF-4, written by the netCDF4 library that also reads the
forcing files. They carry no time stamp, so the same options give the same
bytes.
"""

from __future__ import annotations

import json
from collections.abc import Mapping, Sequence
from functools import lru_cache
from pathlib import Path
from typing import Any, Final

import numpy as np
import xarray as xr
from numpy.typing import DTypeLike

from pelagrin_spill import __version__
from pelagrin_spill.maps.georef import Georeference
from pelagrin_spill.io.map_file import SEA
from pelagrin_spill.maps.projected_grid import ProjectedGrid, crs_of
from pelagrin_spill.model.physical import Clock

CONVENTIONS = "CF-1.8"
ENGINE: Final = "netcdf4"

# Variables that hold no missing values get no _FillValue (CF forbids it on coordinates).
_NO_FILL: dict[str, Any] = {"_FillValue": None}


GRID_MAPPING = "crs"
MapGeoreference = Georeference | ProjectedGrid | None


def grid_dims(georef: MapGeoreference) -> tuple[str, str]:
    """The names of a map layer's two dimensions, (rows, columns)."""
    return ("lat", "lon") if isinstance(georef, Georeference) else ("y", "x")


def _plane_coords(grid: ProjectedGrid) -> dict[str, Any]:
    lon, lat = grid.lonlat_centres()
    coords: dict[str, Any] = {}
    for axis, centres, edges in (("x", grid.x_centres(), grid.x_edges()), ("y", grid.y_centres(), grid.y_edges())):
        coords[axis] = (
            axis,
            centres,
            {
                "standard_name": f"projection_{axis}_coordinate",
                "long_name": f"{axis} of the cell centre on the map's plane",
                "units": "m",
                "axis": axis.upper(),
                "bounds": f"{axis}_bnds",
            },
        )
        coords[f"{axis}_bnds"] = ((axis, "nv"), np.stack([edges[:-1], edges[1:]], axis=1))
    for name, values, units in (("lat", lat, "degrees_north"), ("lon", lon, "degrees_east")):
        standard = "latitude" if name == "lat" else "longitude"
        attrs = {"standard_name": standard, "long_name": f"{standard} of the cell centre", "units": units}
        coords[name] = (("y", "x"), values, attrs)
    return coords


def _grid_mapping(grid: ProjectedGrid) -> xr.DataArray:
    """The CF grid-mapping variable: the CRS's parameters as pyproj writes them, and its WKT."""
    return xr.DataArray(np.int32(0), attrs={**_cf_of(grid.crs), "GeoTransform": _geo_transform(grid)})


@lru_cache(maxsize=16)
def _cf_of(crs: str) -> dict[str, Any]:
    """The CRS's CF parameters as pyproj gives them, kept: a run's files all write them (a third of a ms)."""
    return crs_of(crs).to_cf()


def _geo_transform(grid: ProjectedGrid) -> str:
    """GDAL's six numbers for the grid as written (rows from the south), so GIS places it without reading x/y."""
    return f"{grid.origin_x!r} {grid.cell_size!r} 0 {grid.origin_y!r} 0 {grid.cell_size!r}"


def _with_grid_mapping(variables: dict[str, xr.DataArray], georef: MapGeoreference, dims: tuple[str, str]) -> None:
    """Adds the grid mapping of a projected map and names it on every grid variable."""
    if not isinstance(georef, ProjectedGrid):
        return
    for variable in variables.values():
        # Layers are DataArrays; what lies along one dimension (positions, as plain tuples) is no layer.
        if isinstance(variable, xr.DataArray) and variable.dims[-2:] == dims:
            variable.attrs["grid_mapping"] = GRID_MAPPING
    variables[GRID_MAPPING] = _grid_mapping(georef)


def _grid_coords(shape: tuple[int, int], georef: MapGeoreference) -> dict[str, Any]:
    cols, rows = shape
    if isinstance(georef, ProjectedGrid):
        return _plane_coords(georef)
    if georef is None:
        return {
            "x": ("x", np.arange(cols, dtype=np.int32), {"long_name": "cell column, west to east", "units": "1"}),
            "y": ("y", np.arange(rows, dtype=np.int32), {"long_name": "cell row, south to north", "units": "1"}),
        }
    lon_edges = georef.box.lon_min + np.arange(cols + 1) * georef.lon_step
    lat_edges = georef.box.lat_min + np.arange(rows + 1) * georef.lat_step
    return {
        "lon": (
            "lon",
            georef.lon_centres(),
            {
                "standard_name": "longitude",
                "long_name": "longitude of the cell centre",
                "units": "degrees_east",
                "axis": "X",
                "bounds": "lon_bnds",
            },
        ),
        "lat": (
            "lat",
            georef.lat_centres(),
            {
                "standard_name": "latitude",
                "long_name": "latitude of the cell centre",
                "units": "degrees_north",
                "axis": "Y",
                "bounds": "lat_bnds",
            },
        ),
        "lon_bnds": (("lon", "nv"), np.stack([lon_edges[:-1], lon_edges[1:]], axis=1)),
        "lat_bnds": (("lat", "nv"), np.stack([lat_edges[:-1], lat_edges[1:]], axis=1)),
    }


def time_dim(clock: Clock | None) -> str:
    """Real time when there is a clock; otherwise the grids follow the step number."""
    return "step" if clock is None else "time"


def _time_coords(steps: Sequence[int], clock: Clock | None) -> dict[str, Any]:
    coords: dict[str, Any] = {
        "step": (time_dim(clock), np.asarray(steps, dtype=np.int32), {"long_name": "steps completed", "units": "1"})
    }
    if clock is not None:
        coords["time"] = (
            "time",
            clock.times(steps),
            {"standard_name": "time", "long_name": "model time after the step", "axis": "T"},
        )
    return coords


def _land_mask(grid: np.ndarray, dims: tuple[str, str]) -> xr.DataArray:
    return xr.DataArray(
        (np.asarray(grid) != SEA).T.astype(np.int8),
        dims=dims,
        attrs={
            "standard_name": "land_binary_mask",
            "long_name": "land (1) or sea (0) as the simulator sees the map",
            "units": "1",
            "flag_values": np.array([0, 1], dtype=np.int8),
            "flag_meanings": "sea land",
        },
    )


def _along(dim: str, values: np.ndarray, long_name: str, units: str) -> tuple[str, np.ndarray, dict[str, str]]:
    """A variable along ``dim`` as a Dataset takes it (a plain tuple: a DataArray for each costs as much again)."""
    return (dim, values, {"long_name": long_name, "units": units})


def _positions(
    name: str, what: str, positions: np.ndarray, georef: MapGeoreference, dtype: DTypeLike = np.float64
) -> dict[str, Any]:
    """x, y (and longitude, latitude) of a (2, N) point list along dimension ``name``."""
    positions = np.asarray(positions).reshape(2, -1)
    variables = {
        f"{name}_x": _along(name, positions[0].astype(dtype), f"{what}: x in cells from the west", "1"),
        f"{name}_y": _along(name, positions[1].astype(dtype), f"{what}: y in cells from the south", "1"),
    }
    if georef is not None:
        lon, lat = georef.lonlat_of(positions.astype(np.float64))
        variables[f"{name}_lon"] = _along(name, lon, f"{what}: longitude", "degrees_east")
        variables[f"{name}_lat"] = _along(name, lat, f"{what}: latitude", "degrees_north")
    return variables


def _attribute_value(value: Any) -> Any:
    """A value NetCDF can hold as an attribute: numbers, text or flat numeric arrays."""
    if isinstance(value, bool):
        return np.int8(value)  # NetCDF has no boolean type
    if isinstance(value, (int, float, str, np.integer, np.floating)):
        return value
    array = np.asarray(value)
    if array.ndim == 1 and array.dtype.kind in "if":
        return array
    return json.dumps(value)


def flat_attributes(prefix: str, record: Mapping[str, Any]) -> dict[str, Any]:
    """``{"dt": 10.0}`` -> ``{"parameter_dt": 10.0}``; entries that are None are left out."""
    return {f"{prefix}_{key}": _attribute_value(value) for key, value in record.items() if value is not None}


def global_attributes(title: str, parameters: Mapping[str, Any], summary: Mapping[str, Any]) -> dict[str, Any]:
    return {
        "Conventions": CONVENTIONS,
        "title": title,
        "source": f"pelagrin {__version__}, oil-spill drift on a grid map",
        # No time stamp: the same options give the same file, byte for byte.
        "history": f"made by pelagrin {__version__} from the parameter_* attributes",
        "comment": "Particles drift by a random walk, wind and current on a grid of cells; "
        "parameter_* are the run's settings, summary_* what the run reports at its end.",
        **flat_attributes("parameter", parameters),
        **flat_attributes("summary", summary),
    }


def run_start_dataset(
    grid: np.ndarray,
    georef: MapGeoreference,
    clock: Clock | None,
    title: str,
    parameters: Mapping[str, Any],
    extra: Mapping[str, xr.DataArray] | None = None,
) -> xr.Dataset:
    """What ``run.nc`` holds before the first step: the grids with no stored step yet, the map, the parameters.

    ``extra`` are more variables along the time axis, with no stored step yet either.
    """
    variables, coords, attrs = run_start_layout(grid, georef, clock, title, parameters, extra)
    return xr.Dataset(variables, coords=coords, attrs=attrs)


def run_start_layout(
    grid: np.ndarray,
    georef: MapGeoreference,
    clock: Clock | None,
    title: str,
    parameters: Mapping[str, Any],
    extra: Mapping[str, xr.DataArray] | None = None,
) -> tuple[dict[str, Any], dict[str, Any], dict[str, Any]]:
    """``run_start_dataset``'s variables, coordinates and attributes, as a Dataset takes them (without the
    cost of making one: aligning them takes as long as a few dozen steps)."""
    dims = grid_dims(georef)
    per_step = (time_dim(clock), *dims)
    rows_cols = (0, grid.shape[1], grid.shape[0])
    # The grids are snapshots after a step, not averages over it.
    instant = {} if clock is None else {"cell_methods": "time: point"}
    variables = {
        "particle_count": xr.DataArray(
            np.zeros(rows_cols, dtype=np.int32),
            dims=per_step,
            attrs={"long_name": "number of oil particles in the cell", "units": "1", **instant},
        ),
        "density": xr.DataArray(
            np.zeros(rows_cols, dtype=np.float64),
            dims=per_step,
            attrs={
                "long_name": "particle density smoothed by a 5 x 5 Gaussian kernel, 1 = a cell at the cap",
                "units": "1",
                **instant,
            },
        ),
        "land_mask": _land_mask(grid, dims),
        **(extra or {}),
    }
    _with_grid_mapping(variables, georef, dims)
    coords = {**_grid_coords(grid.shape, georef), **_time_coords([], clock)}
    return variables, coords, global_attributes(title, parameters, {})


def run_end_variables(particles: np.ndarray, sources: np.ndarray, georef: MapGeoreference) -> dict[str, Any]:
    """What ``run.nc`` gets after the last step: where the particles ended and where the sources are."""
    return {
        **_positions("particle", "particle after the last step", particles, georef),
        **_positions("source", "source cell (particles emerge around its corner)", sources, georef, np.int32),
    }


def ensemble_dataset(
    probability: np.ndarray,
    hits: np.ndarray,
    source_runs: np.ndarray,
    fixed_sources: np.ndarray | None,
    grid: np.ndarray,
    georef: MapGeoreference,
    clock: Clock | None,
    steps: int,
    when: str,
    title: str,
    parameters: Mapping[str, Any],
    summary: Mapping[str, Any],
) -> xr.Dataset:
    """Grids are indexed [x, y]; ``fixed_sources`` (2, n) when every run had the same sources."""
    dims = grid_dims(georef)
    variables = {
        "probability": xr.DataArray(
            np.asarray(probability, dtype=np.float64).T,
            dims=dims,
            attrs={"long_name": f"share of runs with oil in the cell {when}", "units": "1"},
        ),
        "hits": xr.DataArray(
            np.asarray(hits, dtype=np.int32).T,
            dims=dims,
            attrs={"long_name": f"number of runs with oil in the cell {when}", "units": "1"},
        ),
        "source_runs": xr.DataArray(
            np.asarray(source_runs, dtype=np.int32).T,
            dims=dims,
            attrs={"long_name": "number of runs with a source in the cell", "units": "1"},
        ),
        "land_mask": _land_mask(grid, dims),
    }
    if fixed_sources is not None:
        variables.update(_positions("source", "source cell of every run", fixed_sources, georef, np.int32))
    _with_grid_mapping(variables, georef, dims)
    coords = {**_grid_coords(grid.shape, georef), **_time_coords([steps], clock)}
    dataset = xr.Dataset(variables, coords=coords, attrs=global_attributes(title, parameters, summary))
    # The time of the end of the runs, kept as a scalar coordinate.
    return dataset.squeeze(time_dim(clock))


def _encoding(dataset: xr.Dataset, clock: Clock | None, growing: str | None = None) -> dict[str, dict[str, Any]]:
    encoding: dict[str, dict[str, Any]] = {}
    for name, variable in dataset.variables.items():
        entry = dict(_NO_FILL)
        if variable.ndim >= 2 and (variable.size > 1000 or growing in variable.dims):
            # One chunk per saved step: a step is read whole, and a file grows by whole steps.
            entry.update(zlib=True, complevel=4, chunksizes=(1,) * (variable.ndim - 2) + variable.shape[-2:])
        encoding[str(name)] = entry
    if clock is not None and "time" in dataset.variables:
        encoding["time"].update(
            units=f"seconds since {clock.start:%Y-%m-%d %H:%M:%S}", calendar="proleptic_gregorian", dtype="float64"
        )
    return encoding


def write_dataset(dataset: xr.Dataset, path: Path, clock: Clock | None, growing: str | None = None) -> None:
    """``dataset`` as a new file; ``growing`` names a dimension to make unlimited, for a file that grows along it."""
    dataset.to_netcdf(
        path,
        engine=ENGINE,
        format="NETCDF4",
        encoding=_encoding(dataset, clock, growing),
        unlimited_dims=() if growing is None else (growing,),
    )


def append_dataset(dataset: xr.Dataset, path: Path) -> None:
    """Adds the variables of ``dataset`` to the file at ``path``."""
    dataset.to_netcdf(path, mode="a", engine=ENGINE, format="NETCDF4", encoding=_encoding(dataset, None))
