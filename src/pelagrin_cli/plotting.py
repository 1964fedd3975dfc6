"""Pictures of a run and of an ensemble: PNG files and an animated GIF.

Figures are drawn with the Agg canvas directly, never through pyplot, so no
window system is needed and nothing global is touched (the ensemble runs in
threads). Cell (x, y) is drawn as the square [x, x+1) x [y, y+1) with y
upwards, so north is up on maps made by ``pelagrin map``; particles are drawn
at their exact positions inside their cells.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.colors import ListedColormap
from matplotlib.figure import Figure
from matplotlib.lines import Line2D
from matplotlib.patches import Patch
from tqdm import tqdm

from pelagrin_cli.mapfile import SEA

LAND_COLOUR = "#d8c8a0"
SEA_COLOUR = "#cfe5f2"
OIL_COLOURS = "YlOrBr"
PROBABILITY_COLOURS = "magma_r"
# Smoothing leaves a faint halo around the oil; at or below this it is shown as clean sea.
FAINT_OIL = 1e-2
DPI = 100
GIF_DPI = 72


@dataclass
class Frame:
    """What one picture of a run shows."""

    step: int
    density: np.ndarray  # normalized (W, H)
    particles: np.ndarray  # (2, N) positions


def _figure(grid: np.ndarray, dpi: int = DPI) -> tuple[Figure, object]:
    cols, rows = grid.shape
    width = 8.0
    # The colour bar takes about a fifth of the width; the rest keeps cells square.
    height = min(max(width * 0.78 * rows / cols + 1.0, 3.0), 12.0)
    figure = Figure(figsize=(width, height), dpi=dpi, layout="constrained")
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    background = ListedColormap([LAND_COLOUR, SEA_COLOUR])
    axes.imshow(
        (grid == SEA).T,
        origin="lower",
        extent=(0, cols, 0, rows),
        cmap=background,
        vmin=0,
        vmax=1,
        interpolation="nearest",
    )
    axes.set_xlabel("x (cells, west to east)")
    axes.set_ylabel("y (cells, south to north)")
    axes.set_xlim(0, cols)
    axes.set_ylim(0, rows)
    return figure, axes


def _overlay(axes, values: np.ndarray, cmap: str, vmax: float, floor: float):
    """Values above ``floor`` in colour over the map; the rest lets sea and land show."""
    cols, rows = values.shape
    shown = np.ma.masked_less_equal(values.T, floor)
    return axes.imshow(
        shown,
        origin="lower",
        extent=(0, cols, 0, rows),
        cmap=cmap,
        vmin=0.0,
        vmax=vmax,
        interpolation="nearest",
    )


def _sources(axes, sources: np.ndarray, size: float = 140.0) -> None:
    if sources.size:
        axes.scatter(
            sources[0] + 0.5,
            sources[1] + 0.5,
            marker="*",
            s=size,
            c="red",
            edgecolors="white",
            linewidths=0.8,
            zorder=4,
        )


def _legend(axes, with_particles: bool) -> None:
    handles = [
        Patch(facecolor=SEA_COLOUR, edgecolor="grey", label="sea"),
        Patch(facecolor=LAND_COLOUR, edgecolor="grey", label="land"),
        Line2D([], [], marker="*", linestyle="", color="red", markeredgecolor="white", markersize=11, label="source"),
    ]
    if with_particles:
        handles.append(Line2D([], [], marker=".", linestyle="", color="black", markersize=4, label="particle"))
    axes.legend(handles=handles, loc="upper right", fontsize="small", framealpha=0.85)


class RunFigure:
    """One figure of a run, redrawn for every frame of the GIF."""

    def __init__(self, grid: np.ndarray, sources: np.ndarray, title: str, vmax: float, dpi: int = DPI) -> None:
        self.figure, self.axes = _figure(grid, dpi)
        self.title = title
        self.image = _overlay(self.axes, np.zeros(grid.shape), OIL_COLOURS, vmax, FAINT_OIL)
        self.dots = self.axes.scatter([], [], s=1.5, c="black", alpha=0.4, linewidths=0, zorder=3)
        _sources(self.axes, sources)
        _legend(self.axes, with_particles=True)
        colourbar = self.figure.colorbar(self.image, ax=self.axes, shrink=0.9, extend="max")
        colourbar.set_label("smoothed density (1 = cell at the cap)")

    def show(self, frame: Frame) -> None:
        self.image.set_data(np.ma.masked_less_equal(frame.density.T, FAINT_OIL))
        # Cell 0 holds positions down to -1 (cells are found by truncation
        # toward zero) but is drawn as [0, 1): keep its particles inside it.
        self.dots.set_offsets(np.maximum(np.asarray(frame.particles), 0.0).T.reshape(-1, 2))
        self.axes.set_title(f"{self.title}, step {frame.step}, {frame.particles.shape[1]} particles afloat")

    def rgb(self) -> np.ndarray:
        self.figure.canvas.draw()
        return np.asarray(self.figure.canvas.buffer_rgba())[..., :3].copy()

    def save_png(self, path: Path) -> None:
        self.figure.savefig(path)


def _vmax(densities: Sequence[np.ndarray]) -> float:
    # 1.0 is the cap; smoothing rarely goes above it, cells beyond it are rare.
    return max(1.0, *(float(np.max(d, initial=0.0)) for d in densities)) if densities else 1.0


def save_run_png(path: Path, grid: np.ndarray, sources: np.ndarray, frame: Frame, title: str) -> None:
    figure = RunFigure(grid, sources, title, vmax=_vmax([frame.density]))
    figure.show(frame)
    figure.save_png(path)


def save_run_gif(
    path: Path, grid: np.ndarray, sources: np.ndarray, frames: Sequence[Frame], title: str, progress: bool | None = None
) -> None:
    """``progress`` None shows a bar when standard error is a terminal (drawing takes seconds)."""
    from PIL import Image  # Pillow comes with matplotlib

    figure = RunFigure(grid, sources, title, vmax=_vmax([f.density for f in frames]), dpi=GIF_DPI)
    images = []
    bar = tqdm(frames, desc="drawing the GIF", unit="frame", disable=None if progress is None else not progress)
    for index, frame in enumerate(bar):
        figure.show(frame)
        images.append(Image.fromarray(figure.rgb()))
        if index == 0:
            # The layout is settled by the first frame; solving it again for
            # every frame would cost more than drawing.
            figure.figure.set_layout_engine("none")
    # The last picture stays on screen longer so the final state can be read.
    durations = [100] * (len(images) - 1) + [1500]
    images[0].save(path, save_all=True, append_images=images[1:], duration=durations, loop=0)


def save_probability_png(
    path: Path, grid: np.ndarray, probability: np.ndarray, sources: np.ndarray, title: str, label: str
) -> None:
    figure, axes = _figure(grid)
    image = _overlay(axes, probability, PROBABILITY_COLOURS, 1.0, floor=0.0)
    _sources(axes, sources, size=60.0)
    _legend(axes, with_particles=False)
    colourbar = figure.colorbar(image, ax=axes, shrink=0.9)
    colourbar.set_label(label)
    axes.set_title(title)
    figure.savefig(path, dpi=DPI)
