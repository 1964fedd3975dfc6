"""What keeps a run's picture readable: the coast over the oil, dots only where they can be told apart,
current arrows that point where the water goes, titles that fit, and no arrow on the colour bar for rounding."""

from __future__ import annotations

import numpy as np
import pytest

from pelagrin_spill.pictures.map_view import cell_wind_label
from pelagrin_spill.pictures.layers import (
    TITLE_CHARACTERS,
    above_the_cap,
    arrow_cells,
    coastline_segments,
    crowded,
    currents_on_arrow_cells,
    in_uncoloured_cells,
    title_room,
    wrapped_title,
)
from pelagrin_spill.pictures.run_pictures import Frame, RunFigure


def _as_set(segments: np.ndarray) -> set:
    return {tuple(sorted(map(tuple, segment.tolist()))) for segment in segments}


def test_the_coast_runs_along_every_edge_between_sea_and_land_and_nowhere_else():
    # 4 x 3 cells, y upwards; land: the cell (1, 0) and the whole top row but for (3, 2).
    grid = np.ones((4, 3), dtype=np.int32)
    grid[1, 0] = 0
    grid[0:3, 2] = 0
    expected = {
        ((1.0, 0.0), (1.0, 1.0)),  # west of the land cell (1, 0)
        ((2.0, 0.0), (2.0, 1.0)),  # east of it
        ((1.0, 1.0), (2.0, 1.0)),  # north of it
        ((0.0, 2.0), (3.0, 2.0)),  # under the top row's land, one merged run of three cells
        ((3.0, 2.0), (3.0, 3.0)),  # between (2, 2) land and (3, 2) sea
    }
    assert _as_set(coastline_segments(grid, (0.0, 4.0, 0.0, 3.0))) == expected
    # In degrees the same edges are scaled into the box: cells of 0.5 x 0.25 degrees from (-10, 40).
    scaled = {
        tuple(sorted(((-10 + 0.5 * x, 40 + 0.25 * y) for x, y in segment))) for segment in expected
    }
    assert _as_set(coastline_segments(grid, (-10.0, -8.0, 40.0, 40.75))) == scaled
    assert coastline_segments(np.ones((3, 3), dtype=np.int32), (0, 3, 0, 3)).shape == (0, 2, 2)


@pytest.mark.parametrize(
    ("peak", "above"), [(1.0, False), (1.0000000000000002, False), (1.001, True), (0.0, False)]
)
def test_the_colour_bar_arrow_ignores_rounding_at_the_cap(peak, above):
    assert above_the_cap([np.array([[0.2, peak]])]) is above


def test_long_titles_are_wrapped_and_the_figure_grows_for_them():
    name = "a_very_long_map_name_for_the_gulf_of_mexico_coast_in_april_2010_v3.csv"
    title = f"{name}, spill at 29.5 N 88.5 W and 29.9 N 88.1 W and 29.2 N 89.1 W, seed 1\nstep 3, 1003 particles afloat"
    lines = wrapped_title(title).split("\n")
    assert lines[0] == name[:64]  # a word too long for a line is cut
    assert " ".join(lines).split() == [name[:64], name[64:] + ","] + title.split()[1:]  # nothing else is
    assert all(len(line) <= TITLE_CHARACTERS for line in lines) and lines[-1] == "step 3, 1003 particles afloat"
    assert title_room("\n".join(lines)) > title_room("a\nb\nc") > 0.0
    assert title_room("short\ntitle") == 0.0


def test_dots_that_would_run_together_give_way_to_the_density(bay_grid):
    figure = RunFigure(bay_grid, np.array([[2], [2]]), "bay", exceeded=False, faint=0.05)
    density = np.zeros(bay_grid.shape)
    density[10, 5] = 0.8
    # 3000 particles in the coloured cell (10, 5), and three stragglers in clean water.
    crowd = np.full((2, 3000), [[10.5], [5.5]])
    stragglers = np.array([[2.5, 20.5, 12.5], [2.5, 3.5, 8.5]])
    figure.show(Frame(3, density, np.concatenate([crowd, stragglers], axis=1)))
    np.testing.assert_array_equal(figure.dots.get_offsets(), stragglers.T)
    assert figure.particle_label.get_text() == "particle (where the\ndensity shows no colour)"

    figure.show(Frame(4, density, stragglers))  # few and apart: every one is drawn
    np.testing.assert_array_equal(figure.dots.get_offsets(), stragglers.T)
    assert figure.particle_label.get_text() == "particle"


def test_crowding_and_faint_cells():
    apart = np.column_stack([np.arange(50) * 10.0, np.zeros(50)])
    assert not crowded(apart) and not crowded(np.empty((0, 2)))
    assert crowded(np.zeros((3, 2))) and not crowded(np.zeros((2, 2)))
    density = np.array([[0.0, 0.5], [0.01, 0.02]])  # (W=2, H=2)
    positions = np.array([[0.5, 0.5, 1.9, 1.2, -0.5], [0.5, 1.5, 0.1, 1.7, 0.3]])
    np.testing.assert_array_equal(in_uncoloured_cells(positions, density, 0.01), [True, False, True, False, True])


def test_current_arrows_point_where_the_water_goes_on_sea_cells_only(bay_grid):
    cols, rows = bay_grid.shape
    y, x = np.mgrid[0:rows, 0:cols].astype(np.float64)
    east, north = 0.1 * x, 0.3 + 0 * y  # (rows, cols): faster eastwards the further east, all going north
    u, v = currents_on_arrow_cells(east, north)
    ax, ay = arrow_cells(cols, rows)
    np.testing.assert_array_equal(u, 0.1 * ax)
    np.testing.assert_array_equal(v, np.full(ax.shape, 0.3))

    fastest = float(np.hypot(u, v).max())
    figure = RunFigure(bay_grid, np.array([[2], [2]]), "bay", exceeded=False, fastest_current=fastest)
    figure.show(Frame(1, np.zeros(bay_grid.shape), np.zeros((2, 0)), (u, v)))
    sea = bay_grid[ax, ay] == 1
    np.testing.assert_array_equal(figure.currents.arrows.U, u[sea])
    np.testing.assert_array_equal(figure.currents.arrows.V, v[sea])
    np.testing.assert_array_equal(figure.currents.arrows.get_offsets(), np.column_stack([ax[sea], ay[sea]]) + 0.5)
    labels = [text.get_text() for text in figure.legend.get_texts()]
    assert labels[-1] == f"current, up to {fastest:.2g} m/s"


def test_a_wind_in_cell_units_says_its_speed():
    assert cell_wind_label(0.3, 0.4) == "wind 0.5 cells\nper time unit"
    assert cell_wind_label(0.0, 0.0) == "calm"
