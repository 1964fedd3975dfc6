"""Final grids as GeoTIFF (``density.tif``, ``probability.tif``), written with rasterio, that a GIS opens in place.

A GeoTIFF's rows run from north to south, the map's ``grid[x, y]`` from
south to north, so the grid is transposed and flipped on the way out; the
affine transform puts the top-left corner of the first pixel at the map's
north-west corner. A projected map carries its own CRS; a
latitude-longitude map is written in WGS 84 degrees (EPSG:4326).
"""

from __future__ import annotations

from collections.abc import Sequence
from pathlib import Path
from typing import TYPE_CHECKING

import numpy as np

from pelagrin_spill.maps.georef import Georeference
from pelagrin_spill.maps.projected_grid import ProjectedGrid, crs_of

if TYPE_CHECKING:
    from affine import Affine
    from rasterio.crs import CRS

DENSITY_TIF = "density.tif"
PROBABILITY_TIF = "probability.tif"


def _placement(georef: Georeference | ProjectedGrid) -> tuple[CRS, Affine]:
    """(CRS, affine transform of the top-left pixel corner)."""
    from affine import Affine
    from rasterio.crs import CRS

    if isinstance(georef, ProjectedGrid):
        top = georef.origin_y + georef.rows * georef.cell_size
        transform = Affine(georef.cell_size, 0.0, georef.origin_x, 0.0, -georef.cell_size, top)
        return CRS.from_wkt(crs_of(georef.crs).to_wkt()), transform
    box = georef.box
    return CRS.from_epsg(4326), Affine(georef.lon_step, 0.0, box.lon_min, 0.0, -georef.lat_step, box.lat_max)


def write_geotiff(
    path: Path, georef: Georeference | ProjectedGrid, bands: Sequence[tuple[np.ndarray, str]]
) -> None:
    """One band per (``grid[x, y]``, description); all bands take the first one's data type."""
    import rasterio

    crs, transform = _placement(georef)
    dtype = np.asarray(bands[0][0]).dtype
    with rasterio.open(
        path,
        "w",
        driver="GTiff",
        width=georef.cols,
        height=georef.rows,
        count=len(bands),
        dtype=dtype,
        crs=crs,
        transform=transform,
        compress="deflate",
    ) as tif:
        for index, (values, description) in enumerate(bands, start=1):
            tif.write(np.ascontiguousarray(np.asarray(values, dtype=dtype).T[::-1]), index)
            tif.set_band_description(index, description)
