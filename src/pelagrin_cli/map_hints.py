"""Hints the command adds to what it reports about maps: a box with west longitudes given as east ones, and
latitude-longitude cells too far from square for distances to hold."""

from __future__ import annotations

import math

from pelagrin_spill.maps.georef import Georeference
from pelagrin_spill.maps.coastline import west_sign_box
from pelagrin_spill.maps.projected_grid import ProjectedGrid

# A latitude-longitude map whose cells are further from square, or whose east-west size changes more
# from its south to its north edge, gets a warning in physical runs.
UNEVEN_CELLS = 0.01


def west_sign_hint(lat_min: float, lat_max: float, lon_min: float, lon_max: float) -> str:
    """For a box that cannot be mapped: the likelier ``--bbox`` if its west longitudes were given as positive."""
    box = west_sign_box(lat_min, lat_max, lon_min, lon_max)
    if box is None:
        return ""
    return f"; did you mean --bbox {' '.join(f'{value:g}' for value in box)}? (west longitudes are negative)"


def uneven_cells_warning(georef: Georeference | ProjectedGrid, map_label: str) -> str | None:
    """One line for a latitude-longitude map whose cells are not even squares, naming the command for one that is."""
    if not isinstance(georef, Georeference):
        return None
    box = georef.box
    off_square = abs(georef.cell_width_m / georef.cell_height_m - 1.0)
    # East-west size at the box's edge nearest the pole over the one nearest the equator.
    widths = sorted(math.cos(math.radians(lat)) for lat in (box.lat_min, box.lat_max))
    spread = 1.0 - widths[0] / widths[1] if widths[1] > 0 else 1.0
    if off_square <= UNEVEN_CELLS and spread <= UNEVEN_CELLS:
        return None
    size_km = max(georef.cell_height_m / 1000.0, 0.001)
    return (
        f"{map_label} has latitude-longitude cells {100 * off_square:.1f}% off square at its middle and "
        f"{100 * spread:.1f}% narrower at one edge than the other, so distances east-west are off by up to "
        f"that much; a map of square cells: pelagrin map --bbox {box.lat_min:g} {box.lat_max:g} "
        f"{box.lon_min:g} {box.lon_max:g} --cell-size {size_km:.3g}km -o FILE"
    )
