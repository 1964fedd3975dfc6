"""Pictures of a georeferenced map: degrees on the axes, place and time, the wind's direction, a scale bar."""

from __future__ import annotations

from datetime import datetime

import numpy as np
import pyproj
import pytest
from matplotlib.offsetbox import AnchoredOffsetbox
from matplotlib.patches import FancyArrowPatch
from mpl_toolkits.axes_grid1.anchored_artists import AnchoredSizeBar

from pelagrin_spill.maps.georef import BoundingBox, Georeference
from pelagrin_spill.pictures.map_view import MapView, Wind, scale_bar_km, spill_places
from pelagrin_spill.model.physical import Clock
from pelagrin_spill.pictures.plane_view import place_of
from pelagrin_spill.pictures.run_pictures import Frame, RunFigure
from pelagrin_spill.maps.projected_grid import ProjectedGrid

# 24 x 16 cells at 60 N: 0.02 degrees of longitude (1.11 km) by 0.01 of latitude (1.11 km).
BOX = Georeference(BoundingBox(60.0, 60.16, -147.0, -146.52), 24, 16)
CLOCK = Clock(datetime(2010, 4, 20, 22, 0), 1800.0)


def _drawn(bay_grid, view: MapView, sources=((2,), (3,))) -> RunFigure:
    figure = RunFigure(bay_grid, np.array(sources), "bay", exceeded=False, view=view)
    figure.show(Frame(5, np.zeros(bay_grid.shape), np.array([[-0.5, 10.0], [0.0, 8.0]])))
    figure.rgb()
    return figure


CORNER_NAMES = {1: "upper right", 2: "upper left", 3: "lower left", 4: "lower right"}


def _arrow_boxes(axes) -> list:
    """The boxes in the map's corners that hold arrows: each box's corner and its arrows."""
    return [
        (CORNER_NAMES[box.loc], box.findobj(FancyArrowPatch))
        for box in axes.artists
        if isinstance(box, AnchoredOffsetbox) and not isinstance(box, AnchoredSizeBar)
    ]


def test_georeferenced_picture_speaks_degrees_places_and_times(bay_grid):
    wind = Wind(-5.0, 5.0, "wind 7.1 m/s\nfrom 135°")
    figure = _drawn(bay_grid, MapView(24, 16, BOX, CLOCK, wind))
    axes = figure.axes

    assert axes.get_xlim() == (-147.0, -146.52) and axes.get_ylim() == (60.0, 60.16)
    ticks = [label.get_text() for label in axes.get_xticklabels() + axes.get_yticklabels()]
    assert any(t.endswith("°W") for t in ticks) and any(t.endswith("°N") for t in ticks)
    # A kilometre is as long north-south as east-west: cells come out square here.
    corner, across = axes.transData.transform([[-147.0, 60.0], [-146.98, 60.01]])
    width, height = across - corner
    assert width == pytest.approx(height * BOX.cell_width_m / BOX.cell_height_m, rel=1e-3)
    assert axes.get_title() == "bay\n2010-04-21 00:30 UTC, 2.5 h after the start, 2 particles afloat"
    # Particles and sources in degrees; a particle at -0.5 belongs to cell 0 and is drawn on the edge.
    np.testing.assert_allclose(figure.dots.get_offsets(), [[-147.0, 60.0], [-146.8, 60.08]])

    bars = [a for a in axes.artists if isinstance(a, AnchoredSizeBar)]
    assert [bar.txt_label.get_text() for bar in bars] == ["5 km"]  # a fifth of 26.7 km, rounded down
    (_, arrows), = _arrow_boxes(axes)
    assert len(arrows) == 1
    (x0, y0), (x1, y1) = arrows[0]._posA_posB
    assert x1 < x0 and y1 > y0  # towards the north-west, as a wind from 135 degrees blows


def test_picture_in_cells_stays_in_cells(bay_grid):
    figure = _drawn(bay_grid, MapView(24, 16))
    axes = figure.axes
    assert axes.get_xlim() == (0, 24) and axes.get_xlabel() == "x (cells, west to east)"
    assert axes.get_title() == "bay, step 5, 2 particles afloat"
    assert not axes.artists
    np.testing.assert_array_equal(figure.dots.get_offsets(), [[0.0, 0.0], [10.0, 8.0]])


@pytest.mark.parametrize(("width", "km"), [(417.0, 50), (26.7, 5), (2.0, 0.4)], ids=["gulf", "bay", "tiny"])
def test_scale_bar_lengths(width, km):
    assert scale_bar_km(width) == pytest.approx(km)


def test_spill_places_in_titles():
    view = MapView(24, 16, BOX)
    assert spill_places(view, np.array([[2], [3]])) == "spill at 60.03 N 146.96 W"
    assert spill_places(view, np.array([[2, 4, 6], [3, 3, 3]])) == "3 sources"
    assert spill_places(MapView(24, 16), np.array([[2], [3]])) == "1 source"


def test_projected_picture_is_drawn_in_its_plane_with_graticule_scale_and_north(bay_grid):
    # The bay on 5 km squares of a polar stereographic plane (EPSG:3413), south of Svalbard.
    to_plane = pyproj.Transformer.from_crs("EPSG:4326", "EPSG:3413", always_xy=True)
    x0, y0 = to_plane.transform(20.0, 75.0)
    grid = ProjectedGrid("EPSG:3413", x0, y0, 5000.0, 24, 16)
    wind = Wind(0.0, 5.0, "wind 5 m/s\nfrom 180°")
    figure = _drawn(bay_grid, MapView(24, 16, grid, CLOCK, wind))
    axes = figure.axes

    assert axes.get_xlim() == pytest.approx((x0 / 1000, x0 / 1000 + 120)) and axes.get_aspect() == 1.0
    # Degrees outside the map, where no box inside it covers them: longitudes on top, latitudes on the right.
    top, right = axes.child_axes
    longitudes = [label.get_text() for label in top.xaxis.get_ticklabels()]
    latitudes = [label.get_text() for label in right.yaxis.get_ticklabels()]
    assert longitudes and all(label.endswith("°E") for label in longitudes)
    assert latitudes and all(label.endswith("°N") for label in latitudes)
    assert [bar.txt_label.get_text() for bar in axes.artists if isinstance(bar, AnchoredSizeBar)] == ["20 km"]
    # The particle at position (10, 8) is drawn at its place on the plane, in km.
    np.testing.assert_allclose(figure.dots.get_offsets()[1], [(x0 + 50_000) / 1000, (y0 + 40_000) / 1000])
    # The north arrow (and the southerly's, which blows north) point along the meridian where they stand:
    # a step north of that point, projected.
    (corner, arrows), = _arrow_boxes(axes)
    assert len(arrows) == 2
    to_degrees = pyproj.Transformer.from_crs("EPSG:3413", "EPSG:4326", always_xy=True)
    across, up = place_of(corner)
    lon, lat = to_degrees.transform(x0 + across * 120_000, y0 + up * 80_000)
    ahead = np.subtract(to_plane.transform(lon, lat + 0.01), to_plane.transform(lon, lat))
    for arrow in arrows:
        (ax, ay), (bx, by) = arrow._posA_posB
        drawn = np.array([bx - ax, by - ay])
        cosine = drawn @ ahead / np.linalg.norm(drawn) / np.linalg.norm(ahead)
        assert cosine == pytest.approx(1.0, abs=1e-6)


def test_the_wind_box_and_scale_bar_leave_the_corner_where_the_oil_is(bay_grid):
    oiled = np.zeros(bay_grid.shape, dtype=bool)
    oiled[:8, :5] = True  # oil in the lower left corner, where the scale bar usually stands
    figure = RunFigure(bay_grid, np.array([[2], [3]]), "bay", exceeded=False,
                       view=MapView(24, 16, BOX, CLOCK, Wind(-5.0, 5.0, "wind")), oiled=oiled)  # fmt: skip
    (wind_corner, _), = _arrow_boxes(figure.axes)
    bar = next(box for box in figure.axes.artists if isinstance(box, AnchoredSizeBar))
    assert "lower left" not in (wind_corner, CORNER_NAMES[bar.loc])
    assert wind_corner != CORNER_NAMES[bar.loc]
