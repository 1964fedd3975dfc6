"""Rasterising a real coastline into a map from a latitude/longitude box.

The land mask comes from the global-land-mask package, which ships its data
(a 1/120 degree global grid), so nothing is downloaded at run time. Cell
(x, y) covers the x-th longitude band from the west and the y-th latitude
band from the south, so a plot with y upwards shows north up.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from importlib import metadata

import numpy as np

from pelagrin_cli.georef import BoundingBox, Georeference
from pelagrin_cli.land_mask import ocean_at
from pelagrin_cli.mapfile import LAND, SEA

# Each cell is judged by a majority of OVERSAMPLE x OVERSAMPLE points, so a
# narrow strait or a cape does not vanish or appear by where one centre falls.
OVERSAMPLE = 3
MAX_CELLS_PER_AXIS = 4000

_SIZE = re.compile(r"^\s*(\d+)\s*[xX]\s*(\d+)\s*$")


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


def rasterise(box: BoundingBox, cols: int, rows: int) -> np.ndarray:
    """int32 ``grid[x, y]`` of shape (cols, rows): 1 where most of the cell is sea."""
    box.validate()
    fractions = (np.arange(OVERSAMPLE) + 0.5) / OVERSAMPLE
    lon_step = (box.lon_max - box.lon_min) / cols
    lat_step = (box.lat_max - box.lat_min) / rows
    lons = box.lon_min + (np.arange(cols)[:, None] + fractions[None, :]).ravel() * lon_step
    lats = box.lat_min + (np.arange(rows)[:, None] + fractions[None, :]).ravel() * lat_step
    ocean = ocean_at(lats, lons)
    # Sea where more than half of the cell's points are: counted in bytes, not averaged in doubles.
    sea_points = ocean.reshape(cols, OVERSAMPLE, rows, OVERSAMPLE).sum(axis=(1, 3), dtype=np.uint8)
    return np.where(2 * sea_points.astype(np.int32) > OVERSAMPLE * OVERSAMPLE, SEA, LAND).astype(np.int32)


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


def georeference(box: BoundingBox, cols: int, rows: int) -> Georeference:
    return Georeference(box, cols, rows, land_mask_source())


def describe(georef: Georeference, grid: np.ndarray) -> MapReport:
    return MapReport(
        sea_share=float(np.mean(grid == SEA)),
        cell_km_x=georef.cell_width_m / 1000.0,
        cell_km_y=georef.cell_height_m / 1000.0,
    )
