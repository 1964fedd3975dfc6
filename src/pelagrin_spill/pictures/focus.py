"""Where a picture looks and where its boxes go: the zoom on a compact plume, and the emptiest corners.

Both work on masks of the map's cells, indexed [x, y], so they know nothing of
how the map is drawn. A plume of a few cells on a map of hundreds reads as a
speck, so the picture gains a second panel on the box around the oil whenever
that box is a small part of the map. The scale bar and the wind's box stand
in the corners that hide the fewest oiled cells, and among those the fewest
coastal ones.
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from typing import Literal

import numpy as np

Corner = Literal["upper right", "upper left", "lower right", "lower left"]
CORNERS: tuple[Corner, ...] = ("lower right", "lower left", "upper right", "upper left")
CellBox = tuple[float, float, float, float]  # x0, x1, y0, y1 in cells

# A zoom is worth a panel when the oil's box, margin included, spans at most this share of the map each way.
ZOOM_SHARE = 1.0 / 3.0
ZOOM_MARGIN = 0.3  # of the oil's extent, on each side
ZOOM_MIN_CELLS = 12  # the zoom's shorter side, so that cells still read as cells


def zoom_box(oiled: np.ndarray, height_over_width: float) -> CellBox | None:
    """The box (in cells) around the oiled cells, with a margin, of the map's shape on the page; None
    when there is no oil or the box would show a large part of the map anyway.

    ``height_over_width`` is the map's height over its width on the page, so a cell's page height over
    its width is that times cols / rows.
    """
    cols, rows = oiled.shape
    xs, ys = np.nonzero(oiled)
    if xs.size == 0:
        return None
    cell_aspect = height_over_width * cols / rows  # page height of a cell over its page width
    x0, x1 = float(xs.min()), float(xs.max()) + 1.0
    y0, y1 = float(ys.min()), float(ys.max()) + 1.0
    margin = ZOOM_MARGIN * max(x1 - x0, (y1 - y0) * cell_aspect)
    width = max(x1 - x0 + 2 * margin, ZOOM_MIN_CELLS)
    height = max(y1 - y0 + 2 * margin / cell_aspect, ZOOM_MIN_CELLS)
    # The map's shape on the page: widen one side until width / height matches cols / rows.
    if width / height < cols / rows:
        width = height * cols / rows
    else:
        height = width * rows / cols
    if width > ZOOM_SHARE * cols or height > ZOOM_SHARE * rows:
        return None
    left = min(max((x0 + x1 - width) / 2, 0.0), cols - width)
    bottom = min(max((y0 + y1 - height) / 2, 0.0), rows - height)
    return left, left + width, bottom, bottom + height


def corner_cells(corner: Corner, box: tuple[float, float], shape: tuple[int, int]) -> tuple[slice, slice]:
    """The cells under a box of ``box`` (width, height as shares of the map) standing in ``corner``."""
    cols, rows = shape
    across = min(cols, math.ceil(box[0] * cols))
    up = min(rows, math.ceil(box[1] * rows))
    xs = slice(cols - across, cols) if "right" in corner else slice(0, across)
    ys = slice(rows - up, rows) if "upper" in corner else slice(0, up)
    return xs, ys


def emptiest_corners(
    boxes: Sequence[tuple[float, float]], oiled: np.ndarray, coast: np.ndarray, preferred: Sequence[Corner] = CORNERS
) -> list[Corner]:
    """A corner for each box (width, height as shares of the map), none twice: the boxes in order take
    the corner that hides the fewest oiled cells, then the fewest coastal ones, of those still free.

    Ties keep the order of ``preferred``, so an empty map gets the usual lower corners.
    """
    free = list(preferred)
    chosen: list[Corner] = []
    for box in boxes:

        def hidden(corner: Corner) -> tuple[int, int]:
            xs, ys = corner_cells(corner, box, oiled.shape)
            return int(np.count_nonzero(oiled[xs, ys])), int(np.count_nonzero(coast[xs, ys]))

        best = min(free, key=hidden)
        chosen.append(best)
        free.remove(best)
    return chosen
