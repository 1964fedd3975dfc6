"""Maps of square cells: where they lie on Earth (latitude-longitude or projected), how they are made
from the coastline, and the maps a spill runs on."""

from __future__ import annotations

from typing import TYPE_CHECKING

from pelagrin_spill._lazy import lazy_names

if TYPE_CHECKING:
    from pelagrin_spill.maps.cell_velocity import CellVelocity as CellVelocity
    from pelagrin_spill.maps.coastline import MapReport as MapReport
    from pelagrin_spill.maps.coastline import describe as describe
    from pelagrin_spill.maps.coastline import georeference as georeference
    from pelagrin_spill.maps.coastline import has_sea as has_sea
    from pelagrin_spill.maps.coastline import land_mask_source as land_mask_source
    from pelagrin_spill.maps.coastline import parse_cell_size as parse_cell_size
    from pelagrin_spill.maps.coastline import parse_size as parse_size
    from pelagrin_spill.maps.coastline import rasterise as rasterise
    from pelagrin_spill.maps.coastline import rasterise_projected as rasterise_projected
    from pelagrin_spill.maps.coastline import west_sign_box as west_sign_box
    from pelagrin_spill.maps.georef import BoundingBox as BoundingBox
    from pelagrin_spill.maps.georef import Georeference as Georeference
    from pelagrin_spill.maps.georef import format_latitude as format_latitude
    from pelagrin_spill.maps.georef import format_longitude as format_longitude
    from pelagrin_spill.maps.georef import format_point as format_point
    from pelagrin_spill.maps.grid import MapGrid as MapGrid
    from pelagrin_spill.maps.projected_grid import LocalFactors as LocalFactors
    from pelagrin_spill.maps.projected_grid import ProjectedGrid as ProjectedGrid
    from pelagrin_spill.maps.projected_grid import crs_of as crs_of
    from pelagrin_spill.maps.projected_grid import local_factors as local_factors
    from pelagrin_spill.maps.projected_grid import to_degrees as to_degrees
    from pelagrin_spill.maps.projected_grid import to_plane as to_plane
    from pelagrin_spill.maps.projection import Layout as Layout
    from pelagrin_spill.maps.projection import LonLatBox as LonLatBox
    from pelagrin_spill.maps.projection import checked_crs as checked_crs
    from pelagrin_spill.maps.projection import scale_error_over as scale_error_over
    from pelagrin_spill.maps.projection import stereographic_for as stereographic_for
    from pelagrin_spill.maps.spill_map import SpillMap as SpillMap
    from pelagrin_spill.maps.spill_map import load_map as load_map
    from pelagrin_spill.maps.spill_map import make_map as make_map

# Each public name and the module that defines it.
_WHERE = {
    "BoundingBox": "georef",
    "CellVelocity": "cell_velocity",
    "Georeference": "georef",
    "Layout": "projection",
    "LocalFactors": "projected_grid",
    "LonLatBox": "projection",
    "MapGrid": "grid",
    "MapReport": "coastline",
    "ProjectedGrid": "projected_grid",
    "SpillMap": "spill_map",
    "checked_crs": "projection",
    "crs_of": "projected_grid",
    "describe": "coastline",
    "format_latitude": "georef",
    "format_longitude": "georef",
    "format_point": "georef",
    "georeference": "coastline",
    "has_sea": "coastline",
    "land_mask_source": "coastline",
    "load_map": "spill_map",
    "local_factors": "projected_grid",
    "make_map": "spill_map",
    "parse_cell_size": "coastline",
    "parse_size": "coastline",
    "rasterise": "coastline",
    "rasterise_projected": "coastline",
    "scale_error_over": "projection",
    "stereographic_for": "projection",
    "to_degrees": "projected_grid",
    "to_plane": "projected_grid",
    "west_sign_box": "coastline",
}

__all__ = [
    "BoundingBox",
    "CellVelocity",
    "Georeference",
    "Layout",
    "LocalFactors",
    "LonLatBox",
    "MapGrid",
    "MapReport",
    "ProjectedGrid",
    "SpillMap",
    "checked_crs",
    "crs_of",
    "describe",
    "format_latitude",
    "format_longitude",
    "format_point",
    "georeference",
    "has_sea",
    "land_mask_source",
    "load_map",
    "local_factors",
    "make_map",
    "parse_cell_size",
    "parse_size",
    "rasterise",
    "rasterise_projected",
    "scale_error_over",
    "stereographic_for",
    "to_degrees",
    "to_plane",
    "west_sign_box",
]

__getattr__ = lazy_names(__name__, _WHERE)
