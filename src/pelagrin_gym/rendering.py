"""RGB frames of an environment: land, sea, oil, the drones, what their sensors cover, and the step.

Frames are drawn with NumPy (and Pillow for the caption), north up: cell
(x, y) is a square of ``cell_pixels`` pixels whose top row is image row
CAPTION_PIXELS + (H - 1 - y) * cell_pixels. Above the map a white strip
gives the step. Both sides are padded to a multiple of 16 pixels, the block
size video encoders want, so frames go straight into a writer.

Everything must stay visible on the thickest oil, whose colours run from
yellow to dark brown: a drone is a square ringed in white and black, and the
footprint of a sensor has a blue outline besides its tint.
"""

from __future__ import annotations

import functools

import numpy as np

FRAME_TARGET_PIXELS = 512  # the longer side of the drawn map, when cells are small enough
VIDEO_BLOCK = 16
CAPTION_PIXELS = 16
FOOTPRINT_RGB = np.array([30, 110, 230], dtype=np.float64)
FOOTPRINT_ALPHA = 0.3
FOOTPRINT_EDGE_RGB = np.array([10, 60, 200], dtype=np.uint8)
DRONE_RGB = np.array([200, 20, 60], dtype=np.uint8)
RING_INNER_RGB = np.array([255, 255, 255], dtype=np.uint8)
RING_OUTER_RGB = np.array([0, 0, 0], dtype=np.uint8)
DRONE_MARK_PIXELS = 9  # the side of a drone's mark where cells are smaller
PADDING_RGB = np.array([255, 255, 255], dtype=np.uint8)
CAPTION_TEXT_RGB = (40, 40, 40)


def _rgb(hex_colour: str) -> np.ndarray:
    return np.array([int(hex_colour[i : i + 2], 16) for i in (1, 3, 5)], dtype=np.uint8)


@functools.lru_cache(maxsize=1)
def _caption_font():
    # Module-level, not kept by an environment: a font object cannot be copied or pickled.
    from PIL import ImageFont

    return ImageFont.load_default(size=12)


class FrameRenderer:
    def __init__(self, sea: np.ndarray, cell_pixels: int | None = None) -> None:
        # The colours of the command's pictures, so frames and plots read alike.
        from matplotlib import colormaps

        from pelagrin_spill.pictures.run_pictures import LAND_COLOUR, OIL_COLOURS, SEA_COLOUR

        width, height = sea.shape
        self.cell_pixels = cell_pixels or max(1, FRAME_TARGET_PIXELS // max(width, height))
        self.background = np.where(sea[..., None], _rgb(SEA_COLOUR), _rgb(LAND_COLOUR))
        # 256 oil colours from faint to the cap; 0 is skipped so thin oil still shows.
        self.oil_colours = (colormaps[OIL_COLOURS](np.linspace(0.3, 1.0, 256))[:, :3] * 255).round().astype(np.uint8)
        self.sea = sea
        drawn = (width * self.cell_pixels, height * self.cell_pixels)
        self.map_size = tuple(-(-side // VIDEO_BLOCK) * VIDEO_BLOCK for side in drawn)
        self.frame_size = (self.map_size[0], self.map_size[1] + CAPTION_PIXELS)

    def draw(
        self, density: np.ndarray, drones: np.ndarray, covered: tuple[np.ndarray, np.ndarray], step: int,
        caption: str | None = None,
    ) -> np.ndarray:
        """uint8 (height px, width px, 3) frame of the density (W, H) and the drones (K, 2) at ``step``;
        ``caption`` replaces the caption's "step N"."""
        cells = self.background.copy()
        oiled = self.sea & (density > 0)
        levels = np.clip(density[oiled], 0.0, 1.0)
        cells[oiled] = self.oil_colours[np.minimum((levels * 255).astype(np.int64), 255)]
        tinted = cells[covered].astype(np.float64) * (1 - FOOTPRINT_ALPHA) + FOOTPRINT_RGB * FOOTPRINT_ALPHA
        cells[covered] = tinted.round().astype(np.uint8)
        footprint = np.zeros(self.sea.shape, dtype=bool)
        footprint[covered] = True

        image = self._to_pixels(cells)
        self._outline(image, self._to_pixels(footprint))
        self._mark_drones(image, drones)
        frame_width, frame_height = self.frame_size
        frame = np.empty((frame_height, frame_width, 3), dtype=np.uint8)
        frame[:] = PADDING_RGB
        frame[CAPTION_PIXELS : CAPTION_PIXELS + image.shape[0], : image.shape[1]] = image
        self._caption(frame, f"step {step}" if caption is None else caption)
        return frame

    def _to_pixels(self, cells: np.ndarray) -> np.ndarray:
        p = self.cell_pixels
        image = np.repeat(np.repeat(cells, p, axis=0), p, axis=1)  # (W p, H p, ...), x then y
        return image.swapaxes(0, 1)[::-1]  # rows from north to south, columns west to east

    def _outline(self, image: np.ndarray, inside: np.ndarray) -> None:
        # The footprint's pixels next to a pixel outside it (or the map's edge stays open).
        edge = np.zeros_like(inside)
        edge[1:] |= inside[1:] & ~inside[:-1]
        edge[:-1] |= inside[:-1] & ~inside[1:]
        edge[:, 1:] |= inside[:, 1:] & ~inside[:, :-1]
        edge[:, :-1] |= inside[:, :-1] & ~inside[:, 1:]
        image[edge] = FOOTPRINT_EDGE_RGB

    def _mark_drones(self, image: np.ndarray, drones: np.ndarray) -> None:
        # A drone's mark: its colour ringed in white, then black, over its
        # cell, or over a square of DRONE_MARK_PIXELS where cells are smaller.
        p = self.cell_pixels
        side = max(p, DRONE_MARK_PIXELS)
        rows_total, cols_total = image.shape[:2]
        for x, y in drones:
            top = rows_total - (y + 1) * p - (side - p) // 2
            left = x * p - (side - p) // 2
            for inset, colour in ((0, RING_OUTER_RGB), (1, RING_INNER_RGB), (2, DRONE_RGB)):
                rows = slice(max(top + inset, 0), max(min(top + side - inset, rows_total), 0))
                cols = slice(max(left + inset, 0), max(min(left + side - inset, cols_total), 0))
                image[rows, cols] = colour

    def _caption(self, frame: np.ndarray, text: str) -> None:
        from PIL import Image, ImageDraw

        strip = Image.fromarray(frame[:CAPTION_PIXELS])
        ImageDraw.Draw(strip).text((4, 1), text, fill=CAPTION_TEXT_RGB, font=_caption_font())
        frame[:CAPTION_PIXELS] = np.asarray(strip)
