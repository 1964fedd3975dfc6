"""Opening the forcing files of one kind (currents or winds) as one time series.

``open_forcing`` reads only what describes the files (variables, axes,
times, grid); ``ForcingFiles.on_cells`` then sets up the regridding onto the
map for the times a run needs, and ``FileFrames`` reads the grid block
around the map one forcing time at a time, as the run reaches it, and checks
it, so memory holds a few frames however long the forcing is.
Several files are joined along time: they must share one grid, and no time
may appear twice.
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
from pelagrin_spill.forcing.axes import Axes, find_axes
from pelagrin_spill.forcing.cells import CellCentres
from pelagrin_spill.forcing.errors import ForcingError
from pelagrin_spill.forcing.kinds import ForcingKind, declares_units, find_components, to_metres_per_second
from pelagrin_spill.forcing.paths import existing_files, file_names, require_file
from pelagrin_spill.forcing.regrid import Bilinear, OutsideGrid, PointBilinear, UnusableAxis, brackets
from pelagrin_spill.forcing.series import ForcingOnCells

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
    axes: Axes
    times: np.ndarray  # seconds since 1970, in file order


@dataclass(frozen=True)
class ForcingFiles:
    """The files of one kind of forcing, joined along time (nothing of the fields read yet)."""

    kind: ForcingKind
    parts: tuple[_FilePart, ...]
    lat: np.ndarray  # the grid's latitudes, in file order
    lon: np.ndarray  # the grid's longitudes, in file order
    times: np.ndarray  # every time, ascending, seconds since 1970
    part_of: np.ndarray  # for every time: index of its file in ``parts``
    index_in_part: np.ndarray  # for every time: its index along the file's time axis

    @property
    def paths(self) -> list[str]:
        return [part.path for part in self.parts]

    @property
    def span(self) -> tuple[float, float]:
        return float(self.times[0]), float(self.times[-1])

    def describe_span(self) -> str:
        first, last = self.span
        return f"{timing.show(first)} to {timing.show(last)}"

    def on_cells(self, cells: CellCentres, start: float, end: float) -> ForcingOnCells:
        """The forcing for a run from ``start`` to ``end`` (seconds since 1970) on the map's cells.

        Nothing of the fields is read here: each frame is read when the run first needs it.
        """
        self._check_time(start, end)
        bilinear = self._bilinear(cells)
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
        )

    def _check_time(self, start: float, end: float) -> None:
        first, last = self.span
        if start < first or end > last:
            raise ForcingError(
                f"the run from {timing.show(start)} to {timing.show(end)} is not inside the time span of the "
                f"{self.kind.name}, {self.describe_span()} ({file_names(self.paths)})"
            )

    def _bilinear(self, cells: CellCentres) -> Bilinear | PointBilinear:
        try:
            if cells.lat.ndim == 2:
                return PointBilinear(
                    lat=brackets(self.lat, cells.lat.ravel(), "latitude"),
                    lon=brackets(self.lon, cells.lon.ravel(), "longitude", periodic=True),
                    shape=cells.shape,
                )
            return Bilinear(
                lat=brackets(self.lat, cells.lat, "latitude"),
                lon=brackets(self.lon, cells.lon, "longitude", periodic=True),
            )
        except OutsideGrid:
            raise ForcingError(
                f"the map's cell centres (latitude {_span(cells.lat)}, longitude {_span(cells.lon)}) are not "
                f"inside the {self.kind.name} grid (latitude {_span(self.lat)}, longitude {_span(self.lon)}) "
                f"of {file_names(self.paths)}"
            ) from None
        except UnusableAxis as error:
            raise ForcingError(f"{self.kind.name} {file_names(self.paths)}: {error}") from None

    def _check_values(self, east: np.ndarray, north: np.ndarray, frame_times: np.ndarray) -> None:
        missing = np.isnan(east) | np.isnan(north)
        empty = missing.all(axis=(1, 2))
        if empty.any():
            when = timing.show(frame_times[int(np.argmax(empty))])
            raise ForcingError(
                f"the {self.kind.name} at {when} hold only missing values around the map ({file_names(self.paths)})"
            )
        with np.errstate(invalid="ignore"):
            fastest = float(np.nanmax(np.abs(np.stack([east, north]))))
        if not fastest <= self.kind.largest_speed:  # also true for infinities
            if self.without_units() and fastest * CM_PER_S <= self.kind.largest_speed:
                cause = (
                    f"{self.without_units()} declare no units and were taken as m/s; if they are in cm/s, "
                    'give them units = "cm s-1"'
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
    bilinear: Bilinear | PointBilinear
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
    patterns: Sequence[str | Path], kind: ForcingKind, names: Sequence[str] | None = None
) -> ForcingFiles:
    """Reads the description of the files of one kind and joins them along time.

    ``names``: the eastward and northward variables, when the user named them.
    """
    described = [_describe(path, kind, names) for path in existing_files(patterns, kind)]
    parts = tuple(part for part, _, _ in described)
    lat, lon = described[0][1], described[0][2]
    for part, other_lat, other_lon in described[1:]:
        if not (np.array_equal(lat, other_lat) and np.array_equal(lon, other_lon)):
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
    return ForcingFiles(kind, parts, lat, lon, every_time, part_of, index_in_part)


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
    path: str, kind: ForcingKind, names: Sequence[str] | None
) -> tuple[_FilePart, np.ndarray, np.ndarray]:
    with _open(path, kind) as dataset:
        east, north = find_components(dataset, kind, path, names)
        axes = find_axes(dataset, dataset[east], f"{kind.name} file {path}: {east}")
        if find_axes(dataset, dataset[north], f"{kind.name} file {path}: {north}") != axes or (
            dataset[east].dims != dataset[north].dims
        ):
            raise ForcingError(f"{kind.name} file {path}: {east} and {north} are not on the same axes")
        what = f"{kind.name} file {path}"
        part = _FilePart(
            path=path,
            east=east,
            north=north,
            east_factor=to_metres_per_second(dataset[east], kind, path),
            north_factor=to_metres_per_second(dataset[north], kind, path),
            without_units=tuple(name for name in (east, north) if not declares_units(dataset[name])),
            axes=axes,
            times=timing.to_seconds(dataset[axes.time].values, what),
        )
        lat = np.asarray(dataset[axes.lat].values, dtype=np.float64)
        lon = np.asarray(dataset[axes.lon].values, dtype=np.float64)
    return part, lat, lon


def _read_block(
    part: _FilePart, kind: ForcingKind, time_indices: np.ndarray, bilinear: Bilinear | PointBilinear, dataset: xr.Dataset
) -> tuple[np.ndarray, np.ndarray]:
    """(times, lat, lon) blocks of both components from the open ``dataset``, in m/s, missing values as NaN."""
    axes = part.axes
    selection = {
        **axes.fixed,
        axes.time: _as_slice(time_indices),
        axes.lat: _as_slice(bilinear.lat.needed),
        axes.lon: _as_slice(bilinear.lon.needed),
    }
    blocks = []
    for name, factor in ((part.east, part.east_factor), (part.north, part.north_factor)):
        try:
            # The variable, not a DataArray: no coordinates to carry along for one time's block.
            block = dataset.variables[name].isel(selection).transpose(axes.time, axes.lat, axes.lon)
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
