"""The global land mask, read only where a map needs it.

The global-land-mask package ships a 21600 x 43200 boolean grid (1/120
degree) in a compressed NPZ; importing its module inflates all of it, about
a gigabyte, even for a box of a few cells. Here the archive is inflated as a
stream, a block of rows at a time, and only the rows and columns that the
sample points fall on are kept, so memory follows the map's size, not the
globe's. Points are looked up exactly as the package's ``is_ocean`` does
(same index arithmetic, same clamping at the poles and the date line), so
maps come out the same.
"""

from __future__ import annotations

import importlib.util
import zipfile
from collections.abc import Iterator
from pathlib import Path

import numpy as np

from pelagrin_spill.errors import PelagrinError

PACKAGE = "global_land_mask"
ARCHIVE = "globe_combined_mask_compressed.npz"
ROWS_PER_READ = 256  # about 11 MB of inflated mask at a time


def archive_path() -> Path:
    """The package's data file, found without importing the package (which would inflate it all)."""
    spec = importlib.util.find_spec(PACKAGE)
    if spec is None or not spec.submodule_search_locations:
        from pelagrin_spill._extras import install_command

        raise PelagrinError(f"the map command needs the package global-land-mask: {install_command('global-land-mask')}")
    return Path(next(iter(spec.submodule_search_locations))) / ARCHIVE


def _load_small(archive: zipfile.ZipFile, name: str) -> np.ndarray:
    with archive.open(name + ".npy") as member:
        array: np.ndarray = np.lib.format.read_array(member, allow_pickle=False)
        return array


def _indices(values: np.ndarray, axis: np.ndarray) -> np.ndarray:
    # The package's own arithmetic: clamp into the axis, then truncate the fractional index.
    values = np.clip(np.asarray(values, dtype=np.float64), axis.min(), axis.max())
    indices: np.ndarray = ((values - axis[0]) / (axis[1] - axis[0])).astype(int)
    return indices


def _row_blocks(archive: zipfile.ZipFile, lat_size: int, last_row: int) -> Iterator[tuple[int, np.ndarray]]:
    """(first row, block of rows) of the mask, streamed up to ``last_row``."""
    with archive.open("mask.npy") as member:
        if np.lib.format.read_magic(member) == (1, 0):
            shape, fortran_order, dtype = np.lib.format.read_array_header_1_0(member)
        else:
            shape, fortran_order, dtype = np.lib.format.read_array_header_2_0(member)
        if fortran_order or dtype != np.bool_ or len(shape) != 2 or shape[0] != lat_size:
            raise PelagrinError(f"the land mask in {archive_path()} has an unexpected layout")
        width = shape[1]
        for first in range(0, last_row + 1, ROWS_PER_READ):
            yield first, np.frombuffer(member.read(ROWS_PER_READ * width), dtype=bool).reshape(-1, width)


def ocean_at(lats: np.ndarray, lons: np.ndarray) -> np.ndarray:
    """bool ``ocean[i, j]``: whether the point (``lons[i]``, ``lats[j]``) is sea, for 1-D degree arrays."""
    with zipfile.ZipFile(archive_path()) as archive:
        lat_axis, lon_axis = _load_small(archive, "lat"), _load_small(archive, "lon")
        rows, row_of_point = np.unique(_indices(lats, lat_axis), return_inverse=True)
        cols, col_of_point = np.unique(_indices(lons, lon_axis), return_inverse=True)
        kept = np.empty((rows.size, cols.size), dtype=bool)
        done = 0  # rows of ``rows`` filled so far
        for first, block in _row_blocks(archive, lat_axis.size, int(rows[-1])):
            wanted = rows[done:][rows[done:] < first + block.shape[0]]
            kept[done : done + wanted.size] = block[wanted - first][:, cols]
            done += wanted.size
    # Columns first, so the result is laid out (longitude, latitude) like the map.
    return kept.T[np.ix_(col_of_point, row_of_point)]


def mask_indices(lats: np.ndarray, lons: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """(row, column) in the mask of points in degrees, by the package's arithmetic; longitudes in any turn."""
    with zipfile.ZipFile(archive_path()) as archive:
        lat_axis, lon_axis = _load_small(archive, "lat"), _load_small(archive, "lon")
    # Longitudes in [-180, 180), where the mask's axis lies, before the package's own arithmetic.
    wrapped = (np.asarray(lons, dtype=np.float64) + 180.0) % 360.0 - 180.0
    return _indices(lats, lat_axis), _indices(wrapped, lon_axis)


class MaskWindow:
    """The part of the mask some points need: rows ``first_row``.. and the columns marked in ``columns``.

    Built by streaming the archive once; looking points up then costs no
    more reading, so a large map can look its points up a block at a time.
    """

    def __init__(self, first_row: int, last_row: int, columns: np.ndarray) -> None:
        self.first_row = first_row
        self.column_at = np.cumsum(columns) - 1  # mask column -> column of ``kept``
        wanted = np.flatnonzero(columns)
        self.kept = np.empty((last_row - first_row + 1, wanted.size), dtype=bool)
        with zipfile.ZipFile(archive_path()) as archive:
            lat_size = _load_small(archive, "lat").size
            for first, block in _row_blocks(archive, lat_size, last_row):
                low, high = max(first, first_row), min(first + block.shape[0], last_row + 1)
                if low < high:
                    self.kept[low - first_row : high - first_row] = block[low - first : high - first][:, wanted]

    @classmethod
    def around(cls, rows: np.ndarray, cols: np.ndarray, width: int, margin: int = 0) -> MaskWindow:
        """The window of the given points, ``margin`` rows and columns wider each way.

        The columns kept are the shortest arc of the circle that holds every
        point's column (a window across the date line wraps), so points that
        lie between those given are in it too.
        """
        used = np.unique(cols)
        gaps = np.diff(np.append(used, used[0] + width))  # from each used column to the next, round the circle
        widest = int(np.argmax(gaps))
        start = int(used[(widest + 1) % used.size])  # the arc starts after the widest gap
        length = int(width - gaps[widest] + 1)
        columns = np.zeros(width, dtype=bool)
        columns[(start - margin + np.arange(min(width, length + 2 * margin))) % width] = True
        return cls(max(0, int(rows.min()) - margin), min(_lat_size() - 1, int(rows.max()) + margin), columns)

    def holds(self, rows: np.ndarray, cols: np.ndarray) -> bool:
        inside_rows = rows.min() >= self.first_row and rows.max() < self.first_row + self.kept.shape[0]
        return bool(inside_rows and np.all(np.diff(self.column_at, prepend=-1)[cols] == 1))

    def ocean(self, rows: np.ndarray, cols: np.ndarray) -> np.ndarray:
        ocean: np.ndarray = self.kept[rows - self.first_row, self.column_at[cols]]
        return ocean


def _lat_size() -> int:
    with zipfile.ZipFile(archive_path()) as archive:
        return _load_small(archive, "lat").size


def mask_width() -> int:
    with zipfile.ZipFile(archive_path()) as archive:
        return _load_small(archive, "lon").size


def ocean_at_points(lats: np.ndarray, lons: np.ndarray) -> np.ndarray:
    """bool, the shape of ``lats``: whether each point (``lons``, ``lats`` alike in shape) is sea."""
    rows, cols = mask_indices(lats, lons)
    return MaskWindow.around(rows, cols, mask_width()).ocean(rows, cols)
