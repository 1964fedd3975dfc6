"""Opening the forcing files of one kind (currents or winds) as one time series.

``open_forcing`` reads only what describes the files (variables, axes,
times, grid); ``ForcingFiles.on_cells`` then sets up the regridding onto the
map for the times a run needs, and ``FileFrames`` reads the grid block
around the map one forcing time at a time, as the run reaches it, and checks
it, so memory holds a few frames however long the forcing is.
Several files are joined along time: they must share one grid, and no time
may appear twice. A regular latitude-longitude grid is interpolated
bilinearly (``regrid``), a curvilinear one on triangles of its points
(``curvilinear``), an unstructured mesh on its triangles (``mesh``).
"""

from __future__ import annotations

import itertools
import math
import warnings
from collections.abc import Sequence
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
import xarray as xr

from pelagrin_spill.forcing import times as timing
from pelagrin_spill.forcing.axes import Axes, find_axes, two_dimensional_grid
from pelagrin_spill.forcing.cells import CellCentres
from pelagrin_spill.forcing.curvilinear import CurvilinearGrid, CurvilinearRegrid, GridAngle, PointsGrid
from pelagrin_spill.forcing.errors import ForcingError
from pelagrin_spill.forcing.mesh import MeshGrid, MeshRegrid, mesh_points
from pelagrin_spill.forcing.kinds import (
    ALONG_GRID_STANDARD_NAMES,
    ForcingKind,
    declares_units,
    find_components,
    names_east,
    to_metres_per_second,
    units_factor,
)
from pelagrin_spill.forcing.paths import existing_files, file_names, require_file
from pelagrin_spill.forcing.regrid import Bilinear, OutsideGrid, PointBilinear, UnusableAxis, brackets
from pelagrin_spill.forcing.series import OUTSIDE_COVERAGE, ForcingOnCells

CACHE_BUDGET_BYTES = 64 << 20  # regridded frames kept per kind of forcing
CM_PER_S = 0.01  # m/s in a cm/s: speeds without units too fast as m/s are often cm/s


@dataclass(frozen=True)
class _FilePart:
    path: str
    east: str
    north: str
    east_factor: float
    north_factor: float
    without_units: tuple[str, ...]  # of east and north, those that declare no units (taken as m/s)
    axes: Axes  # of east
    north_axes: Axes  # the same as ``axes`` unless the grid is staggered
    times: np.ndarray  # seconds since 1970, in file order


@dataclass(frozen=True)
class ForcingFiles:
    """The files of one kind of forcing, joined along time (nothing of the fields read yet)."""

    kind: ForcingKind
    parts: tuple[_FilePart, ...]
    lat: np.ndarray  # the grid's latitudes, in file order (2-D on a curvilinear grid: of east's points)
    lon: np.ndarray  # the grid's longitudes, in file order
    times: np.ndarray  # every time, ascending, seconds since 1970
    part_of: np.ndarray  # for every time: index of its file in ``parts``
    index_in_part: np.ndarray  # for every time: its index along the file's time axis
    points: CurvilinearGrid | MeshGrid | None = None  # a curvilinear grid or a mesh; None on a regular grid
    units: str | None = None  # the units the user gave for the files, standing for their own

    @property
    def paths(self) -> list[str]:
        return [part.path for part in self.parts]

    @property
    def span(self) -> tuple[float, float]:
        return float(self.times[0]), float(self.times[-1])

    def describe_span(self) -> str:
        first, last = self.span
        return f"{timing.show(first)} to {timing.show(last)}"

    def on_cells(
        self,
        cells: CellCentres,
        start: float,
        end: float,
        outside: str = "refuse",
        fallback: ForcingFiles | None = None,
    ) -> ForcingOnCells:
        """The forcing for a run from ``start`` to ``end`` (seconds since 1970) on the map's cells.

        ``outside`` says what cells beyond the files' grid get: "refuse" (ForcingError), "still" (still
        water) or "fallback" (the values of ``fallback``, files of the same kind that cover the map).
        Nothing of the fields is read here: each frame is read when the run first needs it.
        """
        if outside not in OUTSIDE_COVERAGE:
            raise ForcingError(f"outside_coverage {outside!r}: give one of {', '.join(OUTSIDE_COVERAGE)}")
        if (outside == "fallback") != (fallback is not None):
            raise ForcingError(
                f'outside_coverage = "fallback" and fallback_{self.kind.name} go together: give both or neither'
            )
        self._check_time(start, end)
        bilinear = self._regrid(cells, partial=outside != "refuse")
        beyond = None if outside == "refuse" else bilinear.outside
        first = int(np.searchsorted(self.times, start, side="right")) - 1
        last = int(np.searchsorted(self.times, end, side="left"))
        wanted = np.arange(first, last + 1)
        frame_times = self.times[wanted]
        # Every frame of the run stays regridded when that fits in the budget, so the members of an
        # ensemble regrid (and read) each forcing time once between them.
        frame_bytes = 2 * cells.shape[0] * cells.shape[1] * 8
        return ForcingOnCells(
            kind=self.kind.name,
            times=frame_times,
            east=None,
            north=None,
            bilinear=bilinear,
            cache_size=max(4, min(frame_times.size, CACHE_BUDGET_BYTES // frame_bytes)),
            source=FileFrames(self, wanted, bilinear),
            outside=beyond,
            fallback=None if fallback is None or beyond is None else fallback.on_cells(cells, start, end),
        )

    def _check_time(self, start: float, end: float) -> None:
        first, last = self.span
        if start < first or end > last:
            raise ForcingError(
                f"the run from {timing.show(start)} to {timing.show(end)} is not inside the time span of the "
                f"{self.kind.name}, {self.describe_span()} ({file_names(self.paths)})"
            )

    def _regrid(self, cells: CellCentres, partial: bool = False) -> Regrid:
        """The weights to ``cells``; with ``partial`` cells beyond the grid are marked, not refused."""
        try:
            if self.points is not None:
                return self.points.regrid(cells, partial)
            if cells.lat.ndim == 2:
                return PointBilinear(
                    lat=brackets(self.lat, cells.lat.ravel(), "latitude", partial=partial),
                    lon=brackets(self.lon, cells.lon.ravel(), "longitude", periodic=True, partial=partial),
                    shape=cells.shape,
                )
            return Bilinear(
                lat=brackets(self.lat, cells.lat, "latitude", partial=partial),
                lon=brackets(self.lon, cells.lon, "longitude", periodic=True, partial=partial),
            )
        except OutsideGrid:
            raise ForcingError(
                f"the map's cell centres (latitude {_span(cells.lat)}, longitude {_span(cells.lon)}) are not "
                f"inside the {self.kind.name} grid (latitude {_span(self.lat)}, longitude {_span(self.lon)}) "
                f"of {file_names(self.paths)}" + ("" if partial else "; outside_coverage runs the part it covers")
            ) from None
        except UnusableAxis as error:
            raise ForcingError(f"{self.kind.name} {file_names(self.paths)}: {error}") from None

    def _check_values(self, east: np.ndarray, north: np.ndarray, frame_times: np.ndarray) -> None:
        # On a staggered grid the two components' blocks differ in shape.
        space = tuple(range(1, east.ndim))  # (lat, lon), (rows, cols) or a mesh's points
        empty = np.isnan(east).all(axis=space) | np.isnan(north).all(axis=space)
        if empty.any():
            when = timing.show(frame_times[int(np.argmax(empty))])
            raise ForcingError(
                f"the {self.kind.name} at {when} hold only missing values around the map ({file_names(self.paths)})"
            )
        with np.errstate(invalid="ignore"):
            fastest = max(float(np.nanmax(np.abs(east))), float(np.nanmax(np.abs(north))))
        if not fastest <= self.kind.largest_speed:  # also true for infinities
            if self.without_units() and fastest * CM_PER_S <= self.kind.largest_speed:
                cause = (
                    f"{self.without_units()} declare no units and were taken as m/s; if they are in cm/s, "
                    f'give {self.kind.units_field} = "cm s-1"'
                )
            else:
                cause = "an undeclared fill value?"
            raise ForcingError(
                f"the {self.kind.name} reach {fastest:g} m/s around the map, more than any real "
                f"{self.kind.name} ({self.kind.largest_speed:g} m/s): {cause} ({file_names(self.paths)})"
            )

    def without_units(self) -> str:
        """The variables that declare no units, for a message ("uo and vo"); empty if all do."""
        names = sorted({name for part in self.parts for name in part.without_units})
        return " and ".join(names)

    def units_note(self) -> str | None:
        """What the units were taken to be, when some variable did not say; None when all did."""
        if self.units is not None:
            return f"{self.kind.name} read in {self.units}, as given"
        names = self.without_units()
        return None if not names else f"{self.kind.name} {names} declare no units: taken as m/s"


@dataclass(frozen=True)
class FileFrames:
    """The run's forcing times, read from the files one at a time: blocks around the map, in m/s.

    Each file is opened once, when its first time is read, and stays open for the later ones
    (opening a file costs far more than reading one time of it). The caller serialises reads.
    """

    files: ForcingFiles
    wanted: np.ndarray  # the run's forcing times, as indices into ``files.times``
    bilinear: Regrid
    _opened: dict[str, xr.Dataset] = field(default_factory=dict, compare=False, repr=False)

    def read(self, frame: int) -> tuple[np.ndarray, np.ndarray]:
        """(east, north) of frame ``frame`` of the run, (lat block, lon block), missing values as 0."""
        index = self.wanted[frame : frame + 1]
        part = self.files.parts[int(self.files.part_of[index[0]])]
        if part.path not in self._opened:
            # Times were decoded when the file was described; here only values are read.
            self._opened[part.path] = _open(part.path, self.files.kind, decode_times=False)
        east, north = _read_block(
            part, self.files.kind, self.files.index_in_part[index], self.bilinear, self._opened[part.path]
        )
        self.files._check_values(east, north, self.files.times[index])
        return np.nan_to_num(east[0], nan=0.0), np.nan_to_num(north[0], nan=0.0)

    def close(self) -> None:
        """Closes the files opened so far; a later read opens them again."""
        while self._opened:
            self._opened.popitem()[1].close()


def open_forcing(
    patterns: Sequence[str | Path],
    kind: ForcingKind,
    names: Sequence[str] | None = None,
    units: str | None = None,
) -> ForcingFiles:
    """Reads the description of the files of one kind and joins them along time.

    ``names``: the eastward and northward variables, when the user named them; ``units``: the units of
    both (such as "cm s-1"), standing for what the files declare or lack.
    """
    if units is not None:
        units_factor(units, kind)  # refused before any file is read
    described = [_describe(path, kind, names, units) for path in existing_files(patterns, kind)]
    parts = tuple(part for part, _ in described)
    grid = described[0][1]
    for part, other in described[1:]:
        if not _same_grid(grid, other):
            raise ForcingError(
                f"{kind.name} files {parts[0].path} and {part.path} have different grids; files joined along time "
                "must share one latitude-longitude grid"
            )
    every_time = np.concatenate([part.times for part in parts])
    part_of = np.concatenate([np.full(part.times.size, n) for n, part in enumerate(parts)])
    index_in_part = np.concatenate([np.arange(part.times.size) for part in parts])
    order = np.argsort(every_time, kind="stable")
    every_time, part_of, index_in_part = every_time[order], part_of[order], index_in_part[order]
    repeated = np.flatnonzero(np.diff(every_time) == 0)
    if repeated.size:
        k = int(repeated[0])
        files = {parts[part_of[k]].path, parts[part_of[k + 1]].path}
        raise ForcingError(
            f"{kind.name} time {timing.show(every_time[k])} appears twice (in {file_names(sorted(files))}); "
            "give each time once"
        )
    _check_no_missing_file(parts, kind)
    if isinstance(grid, tuple):
        return ForcingFiles(kind, parts, grid[0], grid[1], every_time, part_of, index_in_part, units=units)
    return ForcingFiles(kind, parts, grid.east.lat, grid.east.lon, every_time, part_of, index_in_part, grid, units)


# A regular grid's latitudes and longitudes, a curvilinear grid or a mesh.
Grid = tuple[np.ndarray, np.ndarray] | CurvilinearGrid | MeshGrid
Regrid = Bilinear | PointBilinear | CurvilinearRegrid | MeshRegrid


def _same_grid(one: Grid, other: Grid) -> bool:
    if isinstance(one, tuple) and isinstance(other, tuple):
        return np.array_equal(one[0], other[0]) and np.array_equal(one[1], other[1])
    if isinstance(one, CurvilinearGrid) and isinstance(other, CurvilinearGrid):
        return one.same_as(other)
    return isinstance(one, MeshGrid) and isinstance(other, MeshGrid) and one.same_as(other)


def _check_no_missing_file(parts: Sequence[_FilePart], kind: ForcingKind) -> None:
    """Refuses a gap between two joined files wider than any step inside them: a file is likely missing."""
    if len(parts) < 2:
        return
    ordered = sorted(parts, key=lambda part: float(part.times.min()))
    widest_step = max((float(np.max(np.diff(np.sort(p.times)))) for p in parts if p.times.size > 1), default=math.inf)
    for before, after in itertools.pairwise(ordered):
        gap = float(after.times.min() - before.times.max())
        if gap > widest_step:
            raise ForcingError(
                f"the {kind.name} files leave a gap from {timing.show(before.times.max())} ({before.path}) to "
                f"{timing.show(after.times.min())} ({after.path}), wider than their own time step: is a file missing?"
            )


def _open(path: str, kind: ForcingKind, decode_times: bool = True) -> xr.Dataset:
    require_file(path, kind)
    try:
        with warnings.catch_warnings():
            # Notes on how attributes were decoded: not the user's concern here.
            warnings.simplefilter("ignore", xr.SerializationWarning)
            times = xr.coders.CFDatetimeCoder(use_cftime=True) if decode_times else False
            return xr.open_dataset(path, decode_times=times, decode_timedelta=False, cache=False)
    except Exception as error:  # noqa: BLE001 - every backend has its own exception types
        raise ForcingError(f"cannot read {kind.name} file {path}: {_reason(error)}") from None


def _describe(
    path: str, kind: ForcingKind, names: Sequence[str] | None, units: str | None
) -> tuple[_FilePart, Grid]:
    with _open(path, kind) as dataset:
        east, north = find_components(dataset, kind, path, names)
        axes = find_axes(dataset, dataset[east], f"{kind.name} file {path}: {east}")
        north_axes = find_axes(dataset, dataset[north], f"{kind.name} file {path}: {north}")
        on_points = axes.lat_name is not None  # a curvilinear grid's or a mesh's
        if (north_axes.lat_name is not None) != on_points or (
            not on_points and (north_axes != axes or dataset[east].dims != dataset[north].dims)
        ):
            raise ForcingError(f"{kind.name} file {path}: {east} and {north} are not on the same axes")
        what = f"{kind.name} file {path}"
        part = _FilePart(
            path=path,
            east=east,
            north=north,
            east_factor=to_metres_per_second(dataset[east], kind, path, units),
            north_factor=to_metres_per_second(dataset[north], kind, path, units),
            without_units=()
            if units is not None
            else tuple(name for name in (east, north) if not declares_units(dataset[name])),
            axes=axes,
            north_axes=north_axes,
            times=timing.to_seconds(dataset[axes.time].values, what),
        )
        if on_points and axes.lat == axes.lon:
            return part, _mesh(dataset, part, what)
        if on_points:
            return part, _curvilinear_grid(dataset, part, what)
        lat = np.asarray(dataset[axes.lat].values, dtype=np.float64)
        lon = np.asarray(dataset[axes.lon].values, dtype=np.float64)
    return part, (lat, lon)


def _mesh(dataset: xr.Dataset, part: _FilePart, what: str) -> MeshGrid:
    """The nodes or faces each component lies on, with the mesh's triangles."""
    points = []
    for axes in (part.axes, part.north_axes):
        assert axes.lat_name is not None and axes.lon_name is not None
        points.append(mesh_points(dataset, axes.lat_name, axes.lon_name, what))
    return MeshGrid(points[0], points[1])


def _points(dataset: xr.Dataset, axes: Axes) -> PointsGrid:
    """The 2-D latitudes and longitudes of a curvilinear variable, as (rows, cols)."""
    assert axes.lat_name is not None and axes.lon_name is not None
    lat = dataset.variables[axes.lat_name].transpose(axes.lat, axes.lon)
    lon = dataset.variables[axes.lon_name].transpose(axes.lat, axes.lon)
    return PointsGrid(np.asarray(lat.values, dtype=np.float64), np.asarray(lon.values, dtype=np.float64))


def _curvilinear_grid(dataset: xr.Dataset, part: _FilePart, what: str) -> CurvilinearGrid:
    """The components' points, and the angle that turns them when they lie along the grid's axes.

    Components named eastward and northward by their standard names are not turned; those named along
    the grid's axes are, as are those of a file that gives the grid's ``angle`` (as ROMS files do).
    """
    east = _points(dataset, part.axes)
    north = _points(dataset, part.north_axes)
    standard_name = dataset[part.east].attrs.get("standard_name")
    given = dataset.variables.get("angle")
    if names_east(standard_name) or (standard_name not in ALONG_GRID_STANDARD_NAMES and given is None):
        return CurvilinearGrid(east, north, None)
    if given is None:
        return CurvilinearGrid(east, north, GridAngle(east.along_columns_angle(), east))
    angle_axes = _angle_axes(dataset, what)
    radians = np.asarray(given.transpose(angle_axes.lat, angle_axes.lon).values, dtype=np.float64)
    if str(given.attrs.get("units", "radians")).strip().lower().startswith("degree"):
        radians = np.radians(radians)
    return CurvilinearGrid(east, north, GridAngle(radians, _points(dataset, angle_axes)))


def _angle_axes(dataset: xr.Dataset, what: str) -> Axes:
    """The rows and columns of the grid's ``angle`` and its latitude and longitude (a time axis is not needed)."""
    angle = dataset["angle"]
    grid = two_dimensional_grid(dataset, angle)
    if angle.ndim != 2 or grid is None:
        raise ForcingError(
            f"{what}: its grid angle 'angle' (dimensions {', '.join(map(str, angle.dims))}) is not on two dimensions "
            "with a latitude and longitude of their own"
        )
    rows, cols = dataset.variables[grid[0]].dims
    return Axes(time="", lat=str(rows), lon=str(cols), fixed={}, lat_name=grid[0], lon_name=grid[1])


def _read_block(
    part: _FilePart,
    kind: ForcingKind,
    time_indices: np.ndarray,
    bilinear: Regrid,
    dataset: xr.Dataset,
) -> tuple[np.ndarray, np.ndarray]:
    """(times, lat, lon) blocks of both components from the open ``dataset``, in m/s, missing values as NaN."""
    blocks = []
    components = ((part.east, part.east_factor, part.axes), (part.north, part.north_factor, part.north_axes))
    for component, (name, factor, axes) in enumerate(components):
        space = (axes.lat,) if axes.lat == axes.lon else (axes.lat, axes.lon)  # a mesh's points: one dimension
        selection = {
            **axes.fixed,
            axes.time: _as_slice(time_indices),
            **{dim: _as_slice(indices) for dim, indices in zip(space, bilinear.needed(component))},
        }
        try:
            # The variable, not a DataArray: no coordinates to carry along for one time's block.
            block = dataset.variables[name].isel(selection).transpose(axes.time, *space)
            values = np.asarray(block.values, dtype=np.float64)
        except Exception as error:  # noqa: BLE001
            raise ForcingError(f"cannot read {kind.name} file {part.path}: {_reason(error)}") from None
        blocks.append(values * factor if factor != 1.0 else values)
    return blocks[0], blocks[1]


def _as_slice(indices: np.ndarray) -> slice | np.ndarray:
    """Consecutive indices as a slice, which the readers take far faster than a list; others as they are."""
    if indices.size and np.array_equal(indices, np.arange(indices[0], indices[0] + indices.size)):
        return slice(int(indices[0]), int(indices[0]) + indices.size)
    return indices


def _reason(error: Exception) -> str:
    text = str(error).strip()
    if "installed IO backends" in text:  # xarray's words when no engine recognises the file
        return "not a NetCDF file"
    return text.splitlines()[0] if text else type(error).__name__


def _span(values: np.ndarray) -> str:
    return f"{float(np.min(values)):.4g} to {float(np.max(values)):.4g}"
