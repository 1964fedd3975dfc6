"""Reading and writing map files, and the two maps shipped with the package.

A map file holds one line per x (west to east) and one integer field per y
(south to north), separated by ',', ';' or spaces: the simulator's own file
layout, in which line number is x and field number is y. Value 1 is sea,
anything else is land. In memory a map is an int32 array ``grid[x, y]`` of
shape (W, H), which is also the matrix form the simulator accepts.

A map made from a real coastline carries its georeference in comment lines
after the values, one ``# key: value`` each: the CRS (as one line of WKT),
the grid's origin and its cell size for a map of square cells on a
projected plane, or the latitude-longitude box for a map of the earlier
layout. The simulator's own loader skips
every line after the first that does not start with a number, so the file
stays one file that both the command and the simulator read. A map without
these lines is a map in cell units.
"""

from __future__ import annotations

import math
import re
from importlib import resources
from pathlib import Path

import numpy as np

from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.maps.georef import BoundingBox, Georeference
from pelagrin_spill.maps.projected_grid import ProjectedGrid, crs_of

SEA = 1
LAND = 0

# The same three separators the simulator's loader recognises; runs of them
# are tolerated so hand-edited files with ", " still read.
_SEPARATORS = re.compile(r"[,; \t]+")

DEFAULT_MAP_NAME = "default_map.csv"
# Runs in cell units keep the map of the earlier latitude-longitude layout, on which their cell
# numbers (sources, pinned results) and the planning environments were set.
CELL_UNITS_MAP_NAME = "cell_units_map.csv"

COMMENT = "#"
GEOREFERENCE_TITLE = "# georeference (pelagrin map): the box the cells cover evenly"
PROJECTED_TITLE = "# georeference (pelagrin map): square cells on a projected plane"
_BOX_KEYS = ("lat_min", "lat_max", "lon_min", "lon_max")
_PLANE_KEYS = ("origin_x", "origin_y", "cell_size")
_CELLS = re.compile(r"^(\d+) x (\d+)\b")


def default_map_path() -> Path:
    """Path of the map installed with the package, of square cells (a copy of an example map)."""
    return Path(str(resources.files("pelagrin_spill") / "maps" / "data" / DEFAULT_MAP_NAME))


def cell_units_map_path() -> Path:
    """Path of the installed map that runs in cell units default to: the same coast in latitude-longitude cells."""
    return Path(str(resources.files("pelagrin_spill") / "maps" / "data" / CELL_UNITS_MAP_NAME))


def parse_map(path: Path, data: bytes) -> tuple[np.ndarray, Georeference | ProjectedGrid | None]:
    """The int32 ``grid[x, y]`` and the georeference (None without one) of a map file's bytes.

    The simulator's own loader tolerates ragged or garbled lines in ways that
    silently change the map, so a file is checked strictly here, and any
    defect refused with a PelagrinError naming ``path``. Comment lines
    (starting with '#') may follow the first line.
    """
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = None
    if text is None or "\0" in text:
        raise PelagrinError(f"map file {path} is not a text map: it holds bytes that are not text")

    lines: list[list[int]] = []
    comments: dict[str, tuple[int, str]] = {}
    for number, line in enumerate(text.splitlines(), start=1):
        stripped = line.strip(" ,;\t")
        if not stripped:
            continue
        if stripped.startswith(COMMENT):
            if not lines:
                # The simulator's loader takes the first line for values.
                raise PelagrinError(f"map file {path} line {number}: comments may only follow the map values")
            key, colon, value = stripped[1:].partition(":")
            if colon:
                comments[key.strip()] = (number, value.strip())
            continue
        fields = _SEPARATORS.split(stripped)
        try:
            values = [int(field) for field in fields]
        except ValueError:
            bad = next(f for f in fields if not _is_int(f))
            raise PelagrinError(f"map file {path} line {number}: {bad!r} is not an integer") from None
        if lines and len(values) != len(lines[0]):
            raise PelagrinError(
                f"map file {path} line {number} has {len(values)} values, the first line has {len(lines[0])}"
            )
        lines.append(values)
    if not lines:
        raise PelagrinError(f"map file {path} holds no values")
    try:
        grid = np.array(lines, dtype=np.int32)
    except OverflowError:
        raise PelagrinError(f"map file {path} holds a value outside the 32-bit range") from None
    return grid, _georeference(comments, grid.shape, path)


def _georeference(
    comments: dict[str, tuple[int, str]], shape: tuple[int, int], path: Path
) -> Georeference | ProjectedGrid | None:
    if "crs" in comments:
        return _projected(comments, shape, path)
    present = [key for key in _BOX_KEYS if key in comments]
    if not present:
        return None
    if len(present) < len(_BOX_KEYS):
        missing = ", ".join(key for key in _BOX_KEYS if key not in comments)
        raise PelagrinError(f"map file {path}: the georeference lacks {missing}")
    values = []
    for key in _BOX_KEYS:
        number, text = comments[key]
        try:
            values.append(float(text))
        except ValueError:
            raise PelagrinError(f"map file {path} line {number}: {key} {text!r} is not a number") from None
    box = BoundingBox(*values)
    problem = box.problem()
    if problem is not None:
        raise PelagrinError(f"map file {path}: the georeference box {problem}")
    _check_cells(comments, shape, path)
    land_mask = comments.get("land_mask", (0, ""))[1]
    return Georeference(box, *shape, land_mask)


def _check_cells(comments: dict[str, tuple[int, str]], shape: tuple[int, int], path: Path) -> None:
    cols, rows = shape
    if "cells" in comments:
        number, text = comments["cells"]
        match = _CELLS.match(text)
        if not match or (int(match.group(1)), int(match.group(2))) != (cols, rows):
            raise PelagrinError(
                f"map file {path} line {number}: the georeference is for {text.split('(')[0].strip()} cells, "
                f"the map has {cols} x {rows}"
            )


def _number(comments: dict[str, tuple[int, str]], key: str, path: Path) -> float:
    if key not in comments:
        raise PelagrinError(f"map file {path}: the georeference lacks {key}")
    number, text = comments[key]
    value = text.split()[0] if text else text
    try:
        result = float(value)
    except ValueError:
        raise PelagrinError(f"map file {path} line {number}: {key} {text!r} is not a number") from None
    if not math.isfinite(result):
        raise PelagrinError(f"map file {path} line {number}: {key} {text!r} is not a finite number")
    return result


def _projected(comments: dict[str, tuple[int, str]], shape: tuple[int, int], path: Path) -> ProjectedGrid:
    number, text = comments["crs"]
    try:
        crs_of(text)
    except Exception as error:  # noqa: BLE001 - pyproj's own errors
        raise PelagrinError(f"map file {path} line {number}: pyproj does not read its crs ({error})") from None
    origin_x, origin_y, cell_size = (_number(comments, key, path) for key in _PLANE_KEYS)
    if not cell_size > 0:
        raise PelagrinError(f"map file {path}: the cell size must be positive")
    _check_cells(comments, shape, path)
    scale_error = _number(comments, "max_scale_error", path) if "max_scale_error" in comments else 0.0
    land_mask = comments.get("land_mask", (0, ""))[1]
    return ProjectedGrid(text, origin_x, origin_y, cell_size, *shape, land_mask, scale_error)


def georeference_lines(georef: Georeference | ProjectedGrid) -> list[str]:
    """The comment lines that record ``georef`` in a map file."""
    if isinstance(georef, ProjectedGrid):
        return _projected_lines(georef)
    box = georef.box
    return [
        GEOREFERENCE_TITLE,
        *(f"# {key}: {getattr(box, key)!r}" for key in _BOX_KEYS),
        f"# cells: {georef.cols} x {georef.rows} (x west to east, y south to north)",
        f"# cell_size: {georef.lon_step:.6g} x {georef.lat_step:.6g} degrees, about "
        f"{georef.cell_width_m / 1000:.3g} x {georef.cell_height_m / 1000:.3g} km "
        f"at the middle latitude {georef.mid_latitude:.6g}",
        *([f"# land_mask: {georef.land_mask}"] if georef.land_mask else []),
    ]


def _projected_lines(grid: ProjectedGrid) -> list[str]:
    wkt = crs_of(grid.crs).to_wkt()
    return [
        PROJECTED_TITLE,
        f"# crs: {wkt}",
        f"# origin_x: {grid.origin_x!r} (metres: the west edge of column 0 on the plane)",
        f"# origin_y: {grid.origin_y!r} (metres: the south edge of row 0 on the plane)",
        f"# cell_size: {grid.cell_size!r} (metres, square cells)",
        f"# cells: {grid.cols} x {grid.rows} (x along the plane's x axis, y along its y axis)",
        f"# max_scale_error: {grid.max_scale_error:.6g} (largest |scale - 1| of the projection over the cells)",
        *([f"# land_mask: {grid.land_mask}"] if grid.land_mask else []),
    ]


def write_map(
    path: str | Path, grid: np.ndarray, georeference: Georeference | ProjectedGrid | None = None
) -> None:
    """Write ``grid[x, y]`` as one comma-separated line per x, then the georeference, if any."""
    comments = "".join(line + "\n" for line in georeference_lines(georeference)) if georeference is not None else ""
    Path(path).write_bytes(_value_lines(np.asarray(grid)) + comments.encode("utf-8"))


def _value_lines(grid: np.ndarray) -> bytes:
    """The values as text, one line per x; maps of single digits (all rasterised ones) are laid out in bulk."""
    if grid.size and grid.min() >= 0 and grid.max() <= 9:
        text = np.full((grid.shape[0], 2 * grid.shape[1]), ord(","), dtype=np.uint8)
        text[:, 0::2] = grid + ord("0")
        text[:, -1] = ord("\n")
        return text.tobytes()
    return "".join(",".join(str(int(v)) for v in line) + "\n" for line in grid).encode("ascii")


def require_sea(grid: np.ndarray, name: str) -> int:
    """Number of sea cells; a map without any cannot hold a spill, so refuse it."""
    sea = int(np.count_nonzero(grid == SEA))
    if sea == 0:
        raise PelagrinError(f"map {name} has no sea cell (no value {SEA}); nothing can drift on it")
    return sea


def _is_int(text: str) -> bool:
    try:
        int(text)
    except ValueError:
        return False
    return True
