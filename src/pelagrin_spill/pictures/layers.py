"""Layers and labels that keep a run's picture readable whatever the run: the coastline over the oil,
particles only where their dots can be told apart, faint current arrows, and titles that fit.

Each works in the map's cell grid and its drawn extent (x0, x1, y0, y1), so it
does not depend on how the figure places the map on the page.
"""

from __future__ import annotations

import math
import textwrap
from collections.abc import Callable, Iterable
from typing import TYPE_CHECKING

import numpy as np
from numpy.typing import ArrayLike

if TYPE_CHECKING:  # matplotlib is loaded only by the drawing itself: a run may draw nothing
    from matplotlib.axes import Axes

from pelagrin_spill.io.map_file import SEA

COAST_COLOUR = "#4a3b22"
COAST_WIDTH = 0.6
CURRENT_COLOUR = "#23466b"
CURRENT_ALPHA = 0.45
CURRENT_ARROWS_ACROSS = 18  # arrows along the map's longer side
# Dots run together once more than this many share a square of DOT_BIN_PIXELS on the page.
DOT_BIN_PIXELS = 3.0
DOTS_PER_BIN = 2.0
TITLE_CHARACTERS = 70  # a line of the title at the default size fits above the map beside the colour bar
TITLE_WORD_CHARACTERS = 64  # of the widest letters, as many as fit above the map
TITLE_LINE_INCHES = 0.22
# Rounding leaves a cell at the cap a few units in the last place above 1.
ABOVE_CAP = 1.0 + 1e-9
Extent = tuple[float, float, float, float]  # page x0, x1, y0, y1 of the map


def wrapped_title(title: str, width: int = TITLE_CHARACTERS) -> str:
    """The title with every line broken at spaces to at most ``width`` characters.

    A longer word (a file name, say) stays whole up to ``TITLE_WORD_CHARACTERS``,
    which still fit across the figure, and is cut beyond.
    """
    lines = []
    for line in title.split("\n"):
        pieces = [
            word[cut : cut + TITLE_WORD_CHARACTERS]
            for word in line.split(" ")
            for cut in range(0, max(len(word), 1), TITLE_WORD_CHARACTERS)
        ]
        lines.extend(textwrap.wrap(" ".join(pieces), width, break_long_words=False, break_on_hyphens=False) or [""])
    return "\n".join(lines)


def title_room(title: str) -> float:
    """Inches a figure needs beyond its usual height for a title of more than two lines."""
    return TITLE_LINE_INCHES * max(0, title.count("\n") + 1 - 2)


def above_the_cap(densities: Iterable[np.ndarray]) -> bool:
    """Whether any normalised density is above the cap's 1 by more than rounding."""
    return any(float(np.max(d, initial=0.0)) > ABOVE_CAP for d in densities)


def _cell_to_page(extent: Extent, cols: int, rows: int) -> Callable[[ArrayLike, ArrayLike], tuple[np.ndarray, np.ndarray]]:
    x0, x1, y0, y1 = extent
    sx, sy = (x1 - x0) / cols, (y1 - y0) / rows
    return lambda x, y: (x0 + np.asarray(x, dtype=np.float64) * sx, y0 + np.asarray(y, dtype=np.float64) * sy)


def coastline_segments(grid: np.ndarray, extent: Extent) -> np.ndarray:
    """(n, 2, 2) segments along every cell edge between sea and land, runs along a row or column merged."""
    sea = np.asarray(grid) == SEA
    cols, rows = sea.shape
    page = _cell_to_page(extent, cols, rows)
    segments = []
    # Edges between rows y-1 and y (horizontal on the page), then between columns x-1 and x (vertical).
    for transposed in (False, True):
        cells = sea.T if transposed else sea  # indexed [along, across]
        differs = cells[:, 1:] != cells[:, :-1]  # edge at across = k + 1
        for across in np.flatnonzero(differs.any(axis=0)):
            run = np.concatenate(([False], differs[:, across], [False])).astype(np.int8)
            starts = np.flatnonzero(np.diff(run) == 1)
            ends = np.flatnonzero(np.diff(run) == -1)
            for start, end in zip(starts, ends):
                if transposed:
                    xs, ys = page([across + 1, across + 1], [start, end])
                else:
                    xs, ys = page([start, end], [across + 1, across + 1])
                segments.append(np.column_stack([xs, ys]))
    return np.array(segments, dtype=np.float64).reshape(-1, 2, 2)


def draw_coastline(axes: Axes, grid: np.ndarray, extent: Extent) -> None:
    """The coast as a thin line over the oil, so oil in a narrow bay does not read as oil on land."""
    from matplotlib.collections import LineCollection

    axes.add_collection(
        LineCollection(list(coastline_segments(grid, extent)), colors=COAST_COLOUR, linewidths=COAST_WIDTH, zorder=2.5)
    )


def crowded(pixels: np.ndarray) -> bool:
    """Whether dots at these page positions (N, 2), in pixels, would run together into a solid patch."""
    if len(pixels) == 0:
        return False
    squares = np.unique(np.floor(np.asarray(pixels) / DOT_BIN_PIXELS), axis=0)
    return len(pixels) > DOTS_PER_BIN * len(squares)


def in_uncoloured_cells(positions: np.ndarray, density: np.ndarray, faint: float) -> np.ndarray:
    """For each particle at ``positions`` (2, N), in cells, whether its cell's density is too faint to colour."""
    cols, rows = density.shape
    x = np.clip(np.floor(np.maximum(positions[0], 0.0)).astype(np.int64), 0, cols - 1)
    y = np.clip(np.floor(np.maximum(positions[1], 0.0)).astype(np.int64), 0, rows - 1)
    uncoloured: np.ndarray = density[x, y] <= faint
    return uncoloured


def arrow_cells(cols: int, rows: int) -> tuple[np.ndarray, np.ndarray]:
    """The cells (x, y) that carry a current arrow: a regular lattice, centred, about CURRENT_ARROWS_ACROSS wide."""
    every = max(1, math.ceil(max(cols, rows) / CURRENT_ARROWS_ACROSS))
    xs = np.arange(every // 2, cols, every)
    ys = np.arange(every // 2, rows, every)
    return np.meshgrid(xs, ys, indexing="ij")


def currents_on_arrow_cells(east: np.ndarray, north: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """The current (east, north in m/s, each (rows, cols)) at the arrow cells only: all a picture keeps of it."""
    rows, cols = np.shape(east)
    x, y = arrow_cells(cols, rows)
    return np.asarray(east)[y, x], np.asarray(north)[y, x]


class CurrentArrows:
    """Faint arrows of the current on a lattice of sea cells, redrawn for every frame.

    Arrows point true on a page with as many points per kilometre east as
    north; their length is the speed, ``fastest`` (m/s) about the lattice's spacing.
    """

    def __init__(self, axes: Axes, grid: np.ndarray, extent: Extent, fastest: float) -> None:
        grid = np.asarray(grid)
        cols, rows = grid.shape
        x, y = arrow_cells(cols, rows)
        self.sea = grid[x, y] == SEA
        page = _cell_to_page(extent, cols, rows)
        px, py = page(x[self.sea] + 0.5, y[self.sea] + 0.5)
        spacing = x[1, 0] - x[0, 0] if x.shape[0] > 1 else cols
        zeros = np.zeros(px.shape)
        self.arrows = axes.quiver(
            px,
            py,
            zeros,
            zeros,
            angles="uv",
            scale_units="width",
            scale=fastest * cols / (0.8 * spacing),
            width=0.0025,
            minlength=0,
            color=CURRENT_COLOUR,
            alpha=CURRENT_ALPHA,
            zorder=2.6,
        )

    def show(self, east: np.ndarray, north: np.ndarray) -> None:
        """``east`` and ``north`` on the arrow cells, as ``currents_on_arrow_cells`` gives them."""
        self.arrows.set_UVC(np.asarray(east)[self.sea], np.asarray(north)[self.sea])
