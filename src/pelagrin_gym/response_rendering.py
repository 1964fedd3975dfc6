"""Frames of SpillResponse: the true oil beside what the sensors have reported, with the agents on both.

Both panels colour a cell by its oil's thickness on a logarithmic scale from
the faintest sheen (0.04 um) to the thickest appearance class (200 um and
more), so the Bonn appearance classes read as steps of colour; the cells the
drones swept in the last step are tinted and outlined, and drones and boats
are marked on their cells, booms drawn as black lines. The left panel is the truth, the right one the
sensors' last reports. A spill covers a few cells of a large map for hours,
so the panels show a window of ``window_km`` around the incident (the whole
map where it is smaller).
"""

from __future__ import annotations

import math

import numpy as np

from pelagrin_gym.oil_sensor import CLASS_FLOORS_M
from pelagrin_gym.rendering import CAPTION_PIXELS, PADDING_RGB, VIDEO_BLOCK, FrameRenderer

THINNEST_M, THICKEST_M = CLASS_FLOORS_M[0], CLASS_FLOORS_M[-1]
BOOM_RGB = (0, 0, 0)


def thickness_levels(thickness_m: np.ndarray) -> np.ndarray:
    """Colour levels in (0, 1] of the oiled cells (0 where none), logarithmic in thickness."""
    span = math.log(THICKEST_M / THINNEST_M)
    with np.errstate(divide="ignore"):
        levels = np.log(np.maximum(thickness_m, 0.0) / THINNEST_M) / span
    return np.where(thickness_m > 0, np.clip(levels, 1.0 / 255.0, 1.0), 0.0)


class ResponseRenderer:
    def __init__(self, sea: np.ndarray, cell_size_m: tuple[float, float], window_km: float = 100.0) -> None:
        self.sea = sea
        self.half = np.ceil(window_km * 500.0 / np.asarray(cell_size_m)).astype(np.int64)
        self._panels: dict[tuple[int, int, int, int], FrameRenderer] = {}

    def _window(self, centre: np.ndarray) -> tuple[int, int, int, int]:
        shape = np.asarray(self.sea.shape)
        size = np.minimum(2 * self.half, shape)
        low = np.clip(centre - size // 2, 0, shape - size)
        return int(low[0]), int(low[1]), int(low[0] + size[0]), int(low[1] + size[1])

    def draw(self, truth_m: np.ndarray, reported_m: np.ndarray, agents: np.ndarray, swept: np.ndarray,
             centre: np.ndarray, caption: str, booms: list[tuple[np.ndarray, np.ndarray]] = ()) -> np.ndarray:
        """The two panels side by side; ``booms`` are segments in cell coordinates (x, y)."""
        x0, y0, x1, y1 = window = self._window(np.asarray(centre))
        if window not in self._panels:
            self._panels[window] = FrameRenderer(self.sea[x0:x1, y0:y1])
        panel = self._panels[window]
        height = self.sea.shape[1]
        xs, ys = swept // height, swept % height
        inside = (xs >= x0) & (xs < x1) & (ys >= y0) & (ys < y1)
        covered = (xs[inside] - x0, ys[inside] - y0)
        shown = agents - (x0, y0)
        shown = shown[np.all((shown >= 0) & (shown < (x1 - x0, y1 - y0)), axis=1)]
        crop = (slice(x0, x1), slice(y0, y1))
        left = panel.draw(thickness_levels(truth_m[crop]), shown, covered, 0, caption=f"truth, {caption}")
        right = panel.draw(thickness_levels(reported_m[crop]), shown, covered, 0, caption="sensed")
        gap = np.empty((left.shape[0], VIDEO_BLOCK, 3), dtype=np.uint8)
        gap[:] = PADDING_RGB
        frame = np.concatenate([left, gap, right], axis=1)
        if booms:
            self._draw_booms(frame, booms, panel.cell_pixels, (x0, y0, y1), (0, left.shape[1] + VIDEO_BLOCK))
        return frame

    @staticmethod
    def _draw_booms(frame: np.ndarray, booms, pixels: int, window: tuple[int, int, int], lefts: tuple[int, int]) -> None:
        from PIL import Image, ImageDraw

        x0, y0, y1 = window
        image = Image.fromarray(frame)
        pen = ImageDraw.Draw(image)
        for left in lefts:
            for a, b in booms:
                # North up: a point y cells north of the window's south edge lies (y1 - y0 - y) cells below its top.
                ends = [(left + (p[0] - x0) * pixels, CAPTION_PIXELS + (y1 - p[1]) * pixels) for p in (a, b)]
                pen.line(ends, fill=BOOM_RGB, width=max(2, pixels // 3))
        frame[:] = np.asarray(image)
