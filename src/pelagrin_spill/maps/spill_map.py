"""Maps for a spill: loaded from a map file, the installed default, or rasterised from the coastline."""

from __future__ import annotations

import hashlib
import os
from dataclasses import dataclass
from pathlib import Path
from typing import Union

import numpy as np

from pelagrin_spill.maps.georef import Georeference
from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.io.map_file import default_map_path, parse_map, write_map
from pelagrin_spill.maps.projected_grid import ProjectedGrid

PathLike = Union[str, "os.PathLike[str]"]


@dataclass(frozen=True)
class SpillMap:
    """A grid of sea and land cells, and where it lies on the Earth.

    Attributes
    ----------
    grid : numpy.ndarray
        int32 array indexed ``[x, y]``: x from the west, y from the south;
        1 is sea, 0 is land.
    georeference : Georeference or ProjectedGrid or None
        Where the cells lie: square cells on a projected plane (metres), cells
        of a latitude-longitude box, or None for a map in cells only.
    name : str
        How titles and messages name the map.
    """

    grid: np.ndarray
    georeference: Georeference | ProjectedGrid | None
    name: str = "map"

    @property
    def shape(self) -> tuple[int, int]:
        """Cells west to east and south to north."""
        cols, rows = self.grid.shape
        return int(cols), int(rows)

    @property
    def crs(self) -> str | None:
        """The CRS of a projected map (such as ``"EPSG:3413"``), else None."""
        return None if self.georeference is None else self.georeference.crs

    def save(self, path: PathLike) -> Path:
        """Writes the map file (the format ``pelagrin map`` writes and ``load_map`` reads).

        Parameters
        ----------
        path : str or os.PathLike
            The file to write.

        Returns
        -------
        pathlib.Path
            The file written.
        """
        target = Path(path)
        write_map(target, self.grid, self.georeference)
        return target


# Maps parsed in this process, by the file's path and a digest of its bytes: a session that runs
# many spills on one map parses it once (parsing the default map takes as long as 50 of its steps,
# reading and hashing it a hundredth of that).
_PARSED: dict[tuple[Path, bytes], tuple[np.ndarray, Georeference | ProjectedGrid | None]] = {}
_PARSED_KEPT = 8


def load_map(path: PathLike | None = None) -> SpillMap:
    """Reads a map file, or the map installed with pelagrin when ``path`` is None.

    Parameters
    ----------
    path : str or os.PathLike, optional
        A map file as ``pelagrin map`` writes it.

    Returns
    -------
    SpillMap

    Raises
    ------
    PelagrinError
        When the file is missing or not a well-formed map.
    """
    file = default_map_path() if path is None else Path(path)
    if not file.exists():
        raise PelagrinError(f"map file {file} does not exist")
    if file.is_dir():
        raise PelagrinError(f"map file {file} is a directory")
    try:
        data = file.read_bytes()
    except OSError as error:
        raise PelagrinError(f"cannot read map file {file}: {error.strerror or error}") from None
    key = (file, hashlib.blake2b(data, digest_size=16).digest())
    if key not in _PARSED:
        if len(_PARSED) >= _PARSED_KEPT:
            _PARSED.pop(next(iter(_PARSED)))
        _PARSED[key] = parse_map(file, data)
    grid, georeference = _PARSED[key]
    # A copy of the grid: the caller may change it.
    return SpillMap(grid.copy(), georeference, "default map" if path is None else file.name)


def make_map(
    lat_min: float,
    lat_max: float,
    lon_min: float,
    lon_max: float,
    *,
    cell_size: str | None = None,
    size: tuple[int, int] | None = None,
    crs: str | None = None,
    name: str = "map",
) -> SpillMap:
    """Rasterises the coastline over a latitude-longitude box into square cells on a projected plane.

    Parameters
    ----------
    lat_min, lat_max, lon_min, lon_max : float
        The box in degrees north and east; a ``lon_min`` east of ``lon_max``
        crosses the date line.
    cell_size : str, optional
        Side of the square cells with its unit, such as ``"2km"`` or ``"500m"``.
    size : tuple of int, optional
        At most this many cells west to east and south to north, which then
        sets the cell size; give this or ``cell_size``.
    crs : str, optional
        The projected CRS of the grid, such as ``"EPSG:3413"``; by default a
        stereographic plane centred on the box.
    name : str, optional
        How titles and messages name the map.

    Returns
    -------
    SpillMap

    Raises
    ------
    PelagrinError
        For a box too large for one plane, too many cells, or no sea.
    """
    from pelagrin_spill.errors import PelagrinError
    from pelagrin_spill.errors import USAGE
    from pelagrin_spill.maps.projection import LonLatBox, checked_crs
    from pelagrin_spill.maps.coastline import projected_grid, rasterise_projected
    from pelagrin_spill.model.quantities import length_m, whole

    if (cell_size is None) == (size is None):
        raise PelagrinError.about("give {cell_size} (such as '2km') or {size} in cells, one of them")
    cell_m = None if cell_size is None else length_m(cell_size, "cell_size")
    if size is not None:
        if isinstance(size, (str, bytes)) or not hasattr(size, "__len__") or len(size) != 2:
            raise PelagrinError.about("{size}: give (columns, rows), not {size_!r}", size_=size)
        size = (whole(size[0], "size", 1, 2**31 - 1), whole(size[1], "size", 1, 2**31 - 1))
    box = LonLatBox.from_bbox(lat_min, lat_max, lon_min, lon_max)
    georef = projected_grid(box, None if crs is None else checked_crs(crs), cell_m, size)
    grid = rasterise_projected(georef)
    if not (grid == 1).any():
        raise PelagrinError(f"the box {box.describe()} holds no sea at {georef.cols} x {georef.rows} cells")
    return SpillMap(grid, georef, name)
