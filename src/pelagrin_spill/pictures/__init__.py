"""Pictures of a run and of an ensemble: the map as drawn, its layers, the budget, the backtrack
and the forecast page."""

from __future__ import annotations

from typing import TYPE_CHECKING

from pelagrin_spill._lazy import lazy_names

if TYPE_CHECKING:
    from pelagrin_spill.pictures.backtrack import save_backtrack_png as save_backtrack_png
    from pelagrin_spill.pictures.budget import save_budget_png as save_budget_png
    from pelagrin_spill.pictures.focus import corner_cells as corner_cells
    from pelagrin_spill.pictures.focus import emptiest_corners as emptiest_corners
    from pelagrin_spill.pictures.focus import zoom_box as zoom_box
    from pelagrin_spill.pictures.forecast_page import write_forecast_page as write_forecast_page
    from pelagrin_spill.pictures.frame import Frame as Frame
    from pelagrin_spill.pictures.layers import CurrentArrows as CurrentArrows
    from pelagrin_spill.pictures.layers import above_the_cap as above_the_cap
    from pelagrin_spill.pictures.layers import arrow_cells as arrow_cells
    from pelagrin_spill.pictures.layers import coastline_segments as coastline_segments
    from pelagrin_spill.pictures.layers import crowded as crowded
    from pelagrin_spill.pictures.layers import currents_on_arrow_cells as currents_on_arrow_cells
    from pelagrin_spill.pictures.layers import draw_coastline as draw_coastline
    from pelagrin_spill.pictures.layers import in_uncoloured_cells as in_uncoloured_cells
    from pelagrin_spill.pictures.layers import title_room as title_room
    from pelagrin_spill.pictures.layers import wrapped_title as wrapped_title
    from pelagrin_spill.pictures.map_view import MapView as MapView
    from pelagrin_spill.pictures.map_view import Wind as Wind
    from pelagrin_spill.pictures.map_view import cell_wind_label as cell_wind_label
    from pelagrin_spill.pictures.map_view import scale_bar_km as scale_bar_km
    from pelagrin_spill.pictures.map_view import spill_places as spill_places
    from pelagrin_spill.pictures.map_view import view_of as view_of
    from pelagrin_spill.pictures.plane_view import draw_graticule as draw_graticule
    from pelagrin_spill.pictures.plane_view import extent_km as extent_km
    from pelagrin_spill.pictures.plane_view import north_box as north_box
    from pelagrin_spill.pictures.plane_view import north_in_plane as north_in_plane
    from pelagrin_spill.pictures.plane_view import on_ground as on_ground
    from pelagrin_spill.pictures.plane_view import on_plane as on_plane
    from pelagrin_spill.pictures.plane_view import place_of as place_of
    from pelagrin_spill.pictures.plane_view import points_km as points_km
    from pelagrin_spill.pictures.plane_view import turned_at_cells as turned_at_cells
    from pelagrin_spill.pictures.run_pictures import RunFigure as RunFigure
    from pelagrin_spill.pictures.run_pictures import StrandedLayer as StrandedLayer
    from pelagrin_spill.pictures.run_pictures import oiled_cells as oiled_cells
    from pelagrin_spill.pictures.run_pictures import probability_figure as probability_figure
    from pelagrin_spill.pictures.run_pictures import save_probability_png as save_probability_png
    from pelagrin_spill.pictures.run_pictures import save_run_gif as save_run_gif
    from pelagrin_spill.pictures.run_pictures import save_run_png as save_run_png
    from pelagrin_spill.pictures.thickness_bar import faintest_seen as faintest_seen
    from pelagrin_spill.pictures.thickness_bar import thickness_colour_bar as thickness_colour_bar
    from pelagrin_spill.pictures.thickness_bar import thickness_norm as thickness_norm

# Each public name and the module that defines it.
_WHERE = {
    "CurrentArrows": "layers",
    "Frame": "frame",
    "MapView": "map_view",
    "RunFigure": "run_pictures",
    "StrandedLayer": "run_pictures",
    "Wind": "map_view",
    "above_the_cap": "layers",
    "arrow_cells": "layers",
    "cell_wind_label": "map_view",
    "coastline_segments": "layers",
    "corner_cells": "focus",
    "crowded": "layers",
    "currents_on_arrow_cells": "layers",
    "draw_coastline": "layers",
    "draw_graticule": "plane_view",
    "emptiest_corners": "focus",
    "extent_km": "plane_view",
    "faintest_seen": "thickness_bar",
    "in_uncoloured_cells": "layers",
    "north_box": "plane_view",
    "north_in_plane": "plane_view",
    "oiled_cells": "run_pictures",
    "on_ground": "plane_view",
    "on_plane": "plane_view",
    "place_of": "plane_view",
    "points_km": "plane_view",
    "probability_figure": "run_pictures",
    "save_backtrack_png": "backtrack",
    "save_budget_png": "budget",
    "save_probability_png": "run_pictures",
    "save_run_gif": "run_pictures",
    "save_run_png": "run_pictures",
    "scale_bar_km": "map_view",
    "spill_places": "map_view",
    "thickness_colour_bar": "thickness_bar",
    "thickness_norm": "thickness_bar",
    "title_room": "layers",
    "turned_at_cells": "plane_view",
    "view_of": "map_view",
    "wrapped_title": "layers",
    "write_forecast_page": "forecast_page",
    "zoom_box": "focus",
}

__all__ = [
    "CurrentArrows",
    "Frame",
    "MapView",
    "RunFigure",
    "StrandedLayer",
    "Wind",
    "above_the_cap",
    "arrow_cells",
    "cell_wind_label",
    "coastline_segments",
    "corner_cells",
    "crowded",
    "currents_on_arrow_cells",
    "draw_coastline",
    "draw_graticule",
    "emptiest_corners",
    "extent_km",
    "faintest_seen",
    "in_uncoloured_cells",
    "north_box",
    "north_in_plane",
    "oiled_cells",
    "on_ground",
    "on_plane",
    "place_of",
    "points_km",
    "probability_figure",
    "save_backtrack_png",
    "save_budget_png",
    "save_probability_png",
    "save_run_gif",
    "save_run_png",
    "scale_bar_km",
    "spill_places",
    "thickness_colour_bar",
    "thickness_norm",
    "title_room",
    "turned_at_cells",
    "view_of",
    "wrapped_title",
    "write_forecast_page",
    "zoom_box",
]

__getattr__ = lazy_names(__name__, _WHERE)
