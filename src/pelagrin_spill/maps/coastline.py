"""Rasterising a real coastline into a map of square cells on a projected plane.

The land mask comes from the global-land-mask package, which ships its data
(a 1/120 degree global grid), so nothing is downloaded at run time. Cell
(x, y) is the x-th square along the plane's x axis and the y-th along its y
axis (see ``map_projection`` for the plane). Maps of the earlier layout,
cells that divide a latitude-longitude box evenly, are still read and run
(``rasterise`` still makes one, for the tests that compare them).
"""

from __future__ import annotations

import re
from collections.abc import Iterator
from dataclasses import dataclass, replace
from importlib import metadata

import numpy as np

from pelagrin_spill.errors import USAGE, PelagrinError
from pelagrin_spill.maps.georef import BoundingBox, Georeference
from pelagrin_spill.maps._land_mask import MaskWindow, mask_indices, mask_width, ocean_at
from pelagrin_spill.io.map_file import LAND, SEA
from pelagrin_spill.maps.projection import LARGEST_SCALE_ERROR, Layout, LonLatBox, scale_error_over, stereographic_for
from pelagrin_spill.maps.projected_grid import ProjectedGrid, to_degrees, to_plane

# Each cell is judged by a majority of OVERSAMPLE x OVERSAMPLE points, so a
# narrow strait or a cape does not vanish or appear by where one centre falls.
OVERSAMPLE = 3
MAX_CELLS_PER_AXIS = 4000

_SIZE = re.compile(r"^\s*(\d+)\s*[xX]\s*(\d+)\s*$")
_LENGTH = re.compile(r"^\s*(\d+(?:\.\d*)?|\.\d+)\s*(m|km)\s*$", re.IGNORECASE)


@dataclass(frozen=True)
class MapReport:
    """What the map command tells the user about the map it wrote."""

    sea_share: float
    cell_km_x: float
    cell_km_y: float


def parse_size(text: str) -> tuple[int, int]:
    """``"150x100"`` -> (150, 100): COLS x-cells (west-east), ROWS y-cells (south-north)."""
    match = _SIZE.match(text)
    if not match:
        raise ValueError(f"{text!r} is not COLSxROWS, e.g. 150x100")
    cols, rows = int(match.group(1)), int(match.group(2))
    if not (1 <= cols <= MAX_CELLS_PER_AXIS and 1 <= rows <= MAX_CELLS_PER_AXIS):
        raise ValueError(f"{text!r}: COLS and ROWS must lie in [1, {MAX_CELLS_PER_AXIS}]")
    return cols, rows


def parse_cell_size(text: str) -> float:
    """``"2km"`` -> 2000.0, ``"500 m"`` -> 500.0: a cell's side in metres (the unit is required)."""
    match = _LENGTH.match(text)
    if not match:
        raise ValueError(f"{text!r} is not a length such as 2km or 500m")
    metres = float(match.group(1)) * (1000.0 if match.group(2).lower() == "km" else 1.0)
    if not metres > 0:
        raise ValueError(f"{text!r} is not a positive length")
    return metres


def _sea_by_majority(ocean: np.ndarray) -> np.ndarray:
    """``ocean`` (cols, OVERSAMPLE, rows, OVERSAMPLE) -> int32 cells, sea where most points are."""
    # Counted in bytes, not averaged in doubles.
    sea_points = ocean.sum(axis=(1, 3), dtype=np.uint8)
    # Named with its type: some NumPy releases' stubs give this as Any.
    cells: np.ndarray = np.where(2 * sea_points.astype(np.int32) > OVERSAMPLE * OVERSAMPLE, SEA, LAND).astype(np.int32)
    return cells


def rasterise_projected(grid: ProjectedGrid) -> np.ndarray:
    """int32 ``grid[x, y]`` of shape (cols, rows): 1 where most of the square cell is sea.

    Each cell's OVERSAMPLE x OVERSAMPLE points lie evenly on the plane
    (the middle one at its centre) and are looked up by their latitude and
    longitude, a block of columns at a time, so memory follows a block, not
    the map. The part of the mask they need is read first, in one pass: the
    latitudes and longitudes a map reaches are those of its rim, and all of
    them round a pole that lies on it.
    """
    window = MaskWindow.around(*mask_indices(*_rim_and_poles(grid)), mask_width(), margin=2)
    result = np.empty((grid.cols, grid.rows), dtype=np.int32)
    for block in _column_blocks(grid):
        rows, cols = mask_indices(*_sample_points(grid, block))
        if not window.holds(rows, cols):  # never seen; a window of the block's own keeps the map right
            window = MaskWindow.around(rows, cols, mask_width())
        ocean = window.ocean(rows, cols)
        result[block] = _sea_by_majority(ocean.reshape(-1, OVERSAMPLE, grid.rows, OVERSAMPLE))
    return result


def _rim_and_poles(grid: ProjectedGrid) -> tuple[np.ndarray, np.ndarray]:
    """(latitudes, longitudes) along the rim of the sampled area, and a ring round each pole on the map."""
    low = grid.origin_x + grid.cell_size / (2 * OVERSAMPLE), grid.origin_y + grid.cell_size / (2 * OVERSAMPLE)
    high = (
        grid.origin_x + grid.cols * grid.cell_size - grid.cell_size / (2 * OVERSAMPLE),
        grid.origin_y + grid.rows * grid.cell_size - grid.cell_size / (2 * OVERSAMPLE),
    )
    x, y = Layout(low[0], low[1], high[0], high[1]).rim(OVERSAMPLE * max(grid.cols, grid.rows))
    lon, lat = to_degrees(grid.crs, x, y)
    for pole in (90.0, -90.0):
        px, py = to_plane(grid.crs, 0.0, pole)
        if np.isfinite(px) and low[0] <= px <= high[0] and low[1] <= py <= high[1]:
            ring = np.linspace(-180.0, 180.0, 43_201)
            lon = np.concatenate([lon, ring])
            lat = np.concatenate([lat, np.full(ring.size, pole)])
    return lat, lon


def _column_blocks(grid: ProjectedGrid) -> Iterator[slice]:
    """Slices of cell columns whose sample points number about a million or two."""
    columns = max(1, 2_000_000 // (grid.rows * OVERSAMPLE * OVERSAMPLE))
    for first in range(0, grid.cols, columns):
        yield slice(first, min(first + columns, grid.cols))


def _sample_points(grid: ProjectedGrid, block: slice) -> tuple[np.ndarray, np.ndarray]:
    """(latitudes, longitudes) of the sample points of the block's cells, (points along x, points along y)."""
    fractions = (np.arange(OVERSAMPLE) + 0.5) / OVERSAMPLE
    cells_x = np.arange(block.start, block.stop)
    xs = grid.origin_x + (cells_x[:, None] + fractions[None, :]).ravel() * grid.cell_size
    ys = grid.origin_y + (np.arange(grid.rows)[:, None] + fractions[None, :]).ravel() * grid.cell_size
    x, y = np.meshgrid(xs, ys, indexing="ij")
    lon, lat = to_degrees(grid.crs, x, y)
    return lat, lon


def rasterise(box: BoundingBox, cols: int, rows: int) -> np.ndarray:
    """int32 ``grid[x, y]`` of shape (cols, rows): 1 where most of the cell is sea."""
    box.validate()
    fractions = (np.arange(OVERSAMPLE) + 0.5) / OVERSAMPLE
    lon_step = (box.lon_max - box.lon_min) / cols
    lat_step = (box.lat_max - box.lat_min) / rows
    lons = box.lon_min + (np.arange(cols)[:, None] + fractions[None, :]).ravel() * lon_step
    lats = box.lat_min + (np.arange(rows)[:, None] + fractions[None, :]).ravel() * lat_step
    ocean = ocean_at(lats, lons)
    return _sea_by_majority(ocean.reshape(cols, OVERSAMPLE, rows, OVERSAMPLE))


def land_mask_source() -> str:
    """How the land mask was made, recorded with every map."""
    try:
        version = " " + metadata.version("global-land-mask")
    except metadata.PackageNotFoundError:
        version = ""
    return (
        f"global-land-mask{version} (GLOBE, 1/120 degree); a cell is sea where most of its "
        f"{OVERSAMPLE} x {OVERSAMPLE} sample points are sea"
    )


def projected_grid(
    box: LonLatBox, crs: str | None, cell_size: float | None, size: tuple[int, int] | None
) -> ProjectedGrid:
    """The grid of square cells over ``box`` on ``crs`` (default: a stereographic plane centred on it).

    Either ``cell_size`` (metres) or ``size`` (at most COLS x ROWS cells,
    which then sets the cell size) is given.
    """
    plane = stereographic_for(box) if crs is None else crs
    layout = Layout.of_box(plane, box)
    if cell_size is None:
        assert size is not None
        cell_size = layout.cell_size_for(*size)
    cols, rows = layout.cells_for(cell_size)
    if cols > MAX_CELLS_PER_AXIS or rows > MAX_CELLS_PER_AXIS:
        raise PelagrinError(
            f"the box needs {cols} x {rows} cells of {cell_size:g} m, more than {MAX_CELLS_PER_AXIS} "
            "each way: choose larger cells",
            USAGE,
        )
    grid = layout.grid(plane, cell_size, cols, rows)
    error = scale_error_over(grid)
    if error > LARGEST_SCALE_ERROR:
        crossing = " (LON_MIN east of LON_MAX: it runs east across the date line)" if box.crosses_date_line else ""
        raise PelagrinError(
            f"the box {box.describe()}{crossing} is too large for one plane: the scale would be off by up to "
            f"{100 * error:.1f}% over the map; split it into smaller maps",
            USAGE,
        )
    return replace(grid, land_mask=land_mask_source(), max_scale_error=error)


def has_sea(lat_min: float, lat_max: float, lon_west: float, lon_east: float, samples: int = 64) -> bool:
    """Whether any of ``samples`` x ``samples`` points spread over the box (west to east) lies on the sea.

    A quick look, for hints: it reads the land mask at a few thousand points, not at every cell of a map.
    """
    lats = np.linspace(lat_min, lat_max, samples)
    lons = np.linspace(lon_west, lon_east, samples)
    return bool(ocean_at(lats, lons).any())


def west_sign_box(lat_min: float, lat_max: float, lon_min: float, lon_max: float) -> tuple[float, ...] | None:
    """For a box that cannot be mapped: the likelier box if its west longitudes were given as positive, else None.

    ``59.8 61.2 148.6 145.6`` (taken to run east across the date line) and
    ``145.6 148.6`` (Siberian land) both become ``-148.6 -145.6``, when that box holds sea.
    """
    if not (0 < lon_min <= 180 and 0 < lon_max <= 180):
        return None
    west, east = -max(lon_min, lon_max), -min(lon_min, lon_max)
    if not has_sea(lat_min, lat_max, west, east):
        return None
    return lat_min, lat_max, west, east


def georeference(box: BoundingBox, cols: int, rows: int) -> Georeference:
    return Georeference(box, cols, rows, land_mask_source())


def describe(georef: Georeference | ProjectedGrid, grid: np.ndarray) -> MapReport:
    return MapReport(
        sea_share=float(np.mean(grid == SEA)),
        cell_km_x=georef.cell_width_m / 1000.0,
        cell_km_y=georef.cell_height_m / 1000.0,
    )
