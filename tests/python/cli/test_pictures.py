"""What the run pictures show around the oil: the legend beside the sources, the colour bar's arrow, the title."""

from __future__ import annotations

import numpy as np
import pytest

from pelagrin_spill.pictures.run_pictures import Frame, RunFigure


@pytest.mark.parametrize(
    ("source", "peak", "particles", "arrow", "title_end"),
    [
        pytest.param((23, 15), 1.0, 1, "neither", "1 particle afloat", id="source-in-the-legend-corner"),
        pytest.param((0, 15), 1.4, 2, "max", "2 particles afloat", id="cell-beyond-the-cap"),
        pytest.param((23, 0), 0.3, 0, "neither", "0 particles afloat", id="source-on-the-bottom-edge"),
    ],
)
def test_legend_hides_no_source_and_the_arrow_means_values_above_one(
    bay_grid, source, peak, particles, arrow, title_end
):
    sources = np.array([[source[0]], [source[1]]])
    density = np.zeros(bay_grid.shape)
    density[5, 5] = peak
    figure = RunFigure(bay_grid, sources, "bay", exceeded=peak > 1.0)
    figure.show(Frame(3, density, np.full((2, particles), 4.5)))
    figure.rgb()  # draws, so that the legend's place is final

    star = figure.axes.transData.transform([source[0] + 0.5, source[1] + 0.5])
    assert not figure.legend.get_window_extent().contains(*star)
    assert figure.image.colorbar.extend == arrow
    assert figure.axes.get_title().endswith(f"step 3, {title_end}")
