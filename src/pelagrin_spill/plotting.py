"""Pictures of a run and of an ensemble: PNG files and an animated GIF.

Figures are drawn with the Agg canvas directly, never through pyplot, so no
window system is needed and nothing global is touched (the ensemble runs in
threads). Cell (x, y) is drawn as the square [x, x+1) x [y, y+1) with y
upwards, so north is up on maps made by ``pelagrin map``; particles are drawn
at their exact positions inside their cells. A georeferenced map is drawn in
latitude and longitude instead (see ``mapview``).
"""

from __future__ import annotations

from collections.abc import Sequence
from pathlib import Path
from typing import Literal

import numpy as np
from matplotlib.artist import Artist
from matplotlib.axes import Axes
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib import colormaps
from matplotlib.colors import Colormap, ListedColormap
from matplotlib.figure import Figure
from matplotlib.image import AxesImage
from matplotlib.legend import Legend
from matplotlib.lines import Line2D
from matplotlib.patches import Patch
from tqdm import tqdm

from pelagrin_spill.mapfile import SEA
from pelagrin_spill.mapview import MapView
from pelagrin_spill.picture_layers import (
    CURRENT_COLOUR,
    CurrentArrows,
    above_the_cap,
    crowded,
    draw_coastline,
    in_uncoloured_cells,
    title_room,
    wrapped_title,
)
from pelagrin_spill.picture_frame import DENSITY_LABEL, FAINT_OIL, Frame
from pelagrin_spill.progress import Progress

LAND_COLOUR = "#d8c8a0"
SEA_COLOUR = "#cfe5f2"
OIL_COLOURS = "YlOrBr"
# The pale end of the palette is cut off: the rarest oil must not read as land or sea.
PROBABILITY_COLOURS = "YlGnBu"
PROBABILITY_PALETTE_START = 0.35
# Particles in a colour that neither the sea, the land nor any oil colour comes close to.
PARTICLE_COLOUR = "#1b4fd8"
DPI = 100
GIF_DPI = 72


def _view_of(grid: np.ndarray, view: MapView | None) -> MapView:
    return view if view is not None else MapView(*grid.shape)


def _figure(grid: np.ndarray, view: MapView, dpi: int = DPI, title: str = "") -> tuple[Figure, Axes]:
    width = 8.0
    # The colour bar takes about a fifth of the width; the rest keeps the map's proportions,
    # with room for a title of up to two lines and more for each further line.
    height = min(max(width * 0.78 * view.height_over_width() + 1.0, 3.0), 12.0) + title_room(title)
    figure = Figure(figsize=(width, height), dpi=dpi, layout="constrained")
    FigureCanvasAgg(figure)
    axes = figure.add_subplot()
    background = ListedColormap([LAND_COLOUR, SEA_COLOUR])
    axes.imshow(
        (grid == SEA).T,
        origin="lower",
        extent=view.extent(),
        aspect=view.aspect(),
        cmap=background,
        vmin=0,
        vmax=1,
        interpolation="nearest",
    )
    draw_coastline(axes, grid, view.extent())
    view.dress(axes)
    return figure, axes


def _overlay(axes: Axes, values: np.ndarray, cmap: Colormap | str, floor: float, view: MapView) -> AxesImage:
    """Values above ``floor`` in colour over the map, on a scale from 0 to 1; the rest lets sea and land show.

    Values above 1 (cells beyond the cap) take the top colour; the colour bar shows an arrow for them.
    """
    shown = np.ma.masked_less_equal(values.T, floor)
    return axes.imshow(
        shown,
        origin="lower",
        extent=view.extent(),
        aspect=view.aspect(),
        cmap=cmap,
        vmin=0.0,
        vmax=1.0,
        interpolation="nearest",
    )


def _sources(axes: Axes, sources: np.ndarray, view: MapView, size: float = 140.0) -> None:
    if sources.size:
        points = view.source_points(sources)
        axes.scatter(
            points[:, 0],
            points[:, 1],
            marker="*",
            s=size,
            c="red",
            edgecolors="white",
            linewidths=0.8,
            zorder=4,
            # A source on the map's edge is drawn whole, not cut in half by the frame.
            clip_on=False,
        )


STRANDED_COLOUR = "#6a1b9a"  # purple: oil on the shore, unlike any colour of the oil afloat


def _stranded_cells(axes: Axes, stranded: np.ndarray, view: MapView) -> list[Artist]:
    """Marks the cells where oil stranded, sized by the share of the stranded oil each holds; its legend entry."""
    cells = np.argwhere(stranded > 0).T  # (2, n): x, y
    if cells.size == 0:
        return [Line2D([], [], marker="s", linestyle="", color=STRANDED_COLOUR, markersize=6,
                       label="stranded oil (none)")]
    counts = stranded[cells[0], cells[1]]
    points = view.particle_points(cells + 0.5)
    sizes = 12.0 + 60.0 * counts / counts.max()
    axes.scatter(points[:, 0], points[:, 1], marker="s", s=sizes, c=STRANDED_COLOUR, edgecolors="white",
                 linewidths=0.4, zorder=3.5)
    total = int(counts.sum())
    return [Line2D([], [], marker="s", linestyle="", color=STRANDED_COLOUR, markeredgecolor="white", markersize=7,
                   label=f"stranded: {total} particle{'' if total == 1 else 's'} on {cells.shape[1]} cells")]


LEGEND_CORNERS: tuple[Literal["upper right", "upper left", "lower right", "lower left"], ...] = (
    "upper right",
    "upper left",
    "lower right",
    "lower left",
)


def _legend(
    axes: Axes, with_particles: bool, sources: np.ndarray, view: MapView, extra: Sequence[Artist] = ()
) -> Legend:
    """The legend in the first corner where it hides no source (or the fewest).

    In degrees the lower corners hold the scale bar and the wind, so only the upper ones are tried.
    """
    corners = LEGEND_CORNERS[:2] if view.in_degrees else LEGEND_CORNERS
    handles: list[Artist] = [
        Patch(facecolor=SEA_COLOUR, edgecolor="grey", label="sea"),
        Patch(facecolor=LAND_COLOUR, edgecolor="grey", label="land"),
        Line2D([], [], marker="*", linestyle="", color="red", markeredgecolor="white", markersize=11, label="source"),
    ]
    if with_particles:
        handles.append(Line2D([], [], marker=".", linestyle="", color=PARTICLE_COLOUR, markersize=5, label="particle"))
    handles.extend(extra)
    legend = axes.legend(handles=handles, loc=corners[0], fontsize="small", framealpha=0.85)
    if sources.size == 0:
        return legend
    figure = axes.figure
    assert isinstance(figure, Figure)  # the pictures draw no subfigures
    figure.draw_without_rendering()  # settles the layout, so the legend's size in the axes is known
    to_axes = axes.transAxes.inverted()
    box = legend.get_window_extent().transformed(to_axes)
    # Source centres in axes fractions, and a margin for the star's size.
    points = to_axes.transform(axes.transData.transform(view.source_points(sources)))
    star = axes.transAxes.inverted().transform([[0, 0], [12, 12]])
    margin = np.abs(star[1] - star[0])
    hidden: dict[str, int] = {}
    for corner in corners:
        left = 1 - box.width if "right" in corner else 0.0
        bottom = 1 - box.height if "upper" in corner else 0.0
        inside = (
            (points[:, 0] > left - margin[0])
            & (points[:, 0] < left + box.width + margin[0])
            & (points[:, 1] > bottom - margin[1])
            & (points[:, 1] < bottom + box.height + margin[1])
        )
        hidden[corner] = int(np.count_nonzero(inside))
    fewest_hidden = min(corners, key=lambda corner: hidden[corner])
    legend.set_loc(fewest_hidden)
    return legend


def _colour_bar(figure: Figure, image: AxesImage, axes: Axes, exceeded: bool, label: str) -> None:
    # The arrow says "there are values above the top colour"; draw it only when there are.
    colourbar = figure.colorbar(image, ax=axes, shrink=0.9, extend="max" if exceeded else "neither")
    colourbar.set_label(label)


def _particles(count: int) -> str:
    return f"{count} particle{'' if count == 1 else 's'}"


class RunFigure:
    """One figure of a run, redrawn for every frame of the GIF."""

    def __init__(
        self,
        grid: np.ndarray,
        sources: np.ndarray,
        title: str,
        exceeded: bool,
        faint: float = FAINT_OIL,
        dpi: int = DPI,
        view: MapView | None = None,
        fastest_current: float | None = None,
        label: str = DENSITY_LABEL,
        stranded: np.ndarray | None = None,
    ) -> None:
        """``fastest_current``: the fastest current (m/s) of the frames' ``currents``; None draws no arrows.

        ``stranded``: particles stranded per cell, [x, y]; the cells holding some are drawn as a layer.
        """
        self.view = _view_of(grid, view)
        self.title = title
        # The title as it will be shown, with the longest particle count it could carry.
        self.figure, self.axes = _figure(grid, self.view, dpi, self._title(0, 10**9 + 1))
        self.faint = faint
        self.image = _overlay(self.axes, np.zeros(grid.shape), OIL_COLOURS, faint, self.view)
        self.dots = self.axes.scatter([], [], s=1.2, c=PARTICLE_COLOUR, alpha=0.75, linewidths=0, zorder=3)
        _sources(self.axes, sources, self.view)
        _colour_bar(self.figure, self.image, self.axes, exceeded, label)
        self.currents: CurrentArrows | None = None
        extra: list[Artist] = []
        if fastest_current:
            self.currents = CurrentArrows(self.axes, grid, self.view.extent(), fastest_current)
            extra.append(
                Line2D([], [], marker=r"$\rightarrow$", linestyle="", color=CURRENT_COLOUR, markersize=9,
                       label=f"current, up to {fastest_current:.2g} m/s")
            )  # fmt: skip
        kept_clear = sources  # what the legend must not hide
        if stranded is not None:
            extra.extend(_stranded_cells(self.axes, stranded, self.view))
            kept_clear = np.hstack([sources, np.argwhere(stranded > 0).T.astype(sources.dtype)])
        legend = _legend(self.axes, with_particles=True, sources=kept_clear, view=self.view, extra=extra)
        self.particle_label = legend.get_texts()[3]
        if kept_clear.size == 0:
            self.figure.draw_without_rendering()  # the legend laid out no page: no source to keep clear
        # The layout is solved once, for the longest title the figure can show: the PNG and every frame of
        # the GIF are then only drawn, which costs a fraction of solving it again.
        self.figure.set_layout_engine("none")

    def show(self, frame: Frame) -> None:
        self.image.set_data(np.ma.masked_less_equal(frame.density.T, self.faint))
        points = self.view.particle_points(frame.particles)
        if crowded(self.axes.transData.transform(points)):
            # Dots that run together would hide the density under one blue patch: where the density has a
            # colour it shows the oil, and dots are kept only where it is too faint to have one.
            points = points[in_uncoloured_cells(frame.particles, frame.density, self.faint)]
            self.particle_label.set_text("particle (where the\ndensity shows no colour)")
        else:
            self.particle_label.set_text("particle")
        self.dots.set_offsets(points)
        if self.currents is not None and frame.currents is not None:
            self.currents.show(*frame.currents)
        self.axes.set_title(self._title(frame.step, frame.particles.shape[1]))

    def _title(self, step: int, particles: int) -> str:
        state = f"{self.view.when(step)}, {_particles(particles)} afloat"
        # In degrees the title names the place, and the time is long: one line each.
        return wrapped_title(f"{self.title}\n{state}" if self.view.in_degrees else f"{self.title}, {state}")

    def rgb(self) -> np.ndarray:
        self.figure.canvas.draw()
        # _figure gave the figure an Agg canvas, whose buffer_rgba the base canvas type lacks.
        return np.asarray(self.figure.canvas.buffer_rgba())[..., :3].copy()  # type: ignore[attr-defined]

    def save_png(self, path: Path) -> None:
        self.figure.savefig(path)


def _exceeded(densities: Sequence[np.ndarray]) -> bool:
    # 1.0 is a cell at the cap; only cells beyond it (after a failed search for a free cell) go above.
    return above_the_cap(densities)


def _fastest_current(frames: Sequence[Frame]) -> float | None:
    speeds = [float(np.max(np.hypot(*f.currents), initial=0.0)) for f in frames if f.currents is not None]
    return max(speeds, default=0.0) or None


def save_run_png(
    path: Path,
    grid: np.ndarray,
    sources: np.ndarray,
    frame: Frame,
    title: str,
    faint: float = FAINT_OIL,
    view: MapView | None = None,
    label: str = DENSITY_LABEL,
    stranded: np.ndarray | None = None,
) -> None:
    """``faint``: smoothed densities at or below it are left uncoloured (the particles still show).

    ``stranded``: particles stranded per cell, [x, y], drawn as a layer of the map (None: a run without stranding).
    """
    figure = RunFigure(
        grid, sources, title, exceeded=_exceeded([frame.density]), faint=faint, view=view,
        fastest_current=_fastest_current([frame]), label=label, stranded=stranded,
    )  # fmt: skip
    figure.show(frame)
    figure.save_png(path)


def save_run_gif(
    path: Path,
    grid: np.ndarray,
    sources: np.ndarray,
    frames: Sequence[Frame],
    title: str,
    progress: Progress = None,
    faint: float = FAINT_OIL,
    view: MapView | None = None,
    label: str = DENSITY_LABEL,
) -> None:
    """``progress`` None shows a bar when standard error is a terminal (drawing takes seconds)."""
    from PIL import Image  # Pillow comes with matplotlib

    exceeded = _exceeded([f.density for f in frames])
    figure = RunFigure(
        grid, sources, title, exceeded=exceeded, faint=faint, dpi=GIF_DPI, view=view,
        fastest_current=_fastest_current(frames), label=label,
    )  # fmt: skip
    images = []
    bar = tqdm(frames, desc="drawing the GIF", unit="frame", disable=None if progress is None else not progress)
    for frame in bar:
        figure.show(frame)
        images.append(Image.fromarray(figure.rgb()))
    # The last picture stays on screen longer so the final state can be read.
    durations = [100] * (len(images) - 1) + [1500]
    images[0].save(path, save_all=True, append_images=images[1:], duration=durations, loop=0)


def save_probability_png(
    path: Path,
    grid: np.ndarray,
    probability: np.ndarray,
    sources: np.ndarray,
    title: str,
    label: str,
    view: MapView | None = None,
) -> None:
    view = _view_of(grid, view)
    figure, axes = _figure(grid, view, title=wrapped_title(title))
    # Never-oiled sea (probability 0) keeps the sea colour; the rarest oil starts at a strong colour.
    palette = colormaps[PROBABILITY_COLOURS]
    strong = ListedColormap(palette(np.linspace(PROBABILITY_PALETTE_START, 1.0, 256)), name="probability")
    image = _overlay(axes, probability, strong, 0.0, view)
    _sources(axes, sources, view, size=60.0)
    axes.set_title(wrapped_title(title))
    _colour_bar(figure, image, axes, exceeded=False, label=label)
    _legend(axes, with_particles=False, sources=sources, view=view)
    figure.savefig(path, dpi=DPI)
