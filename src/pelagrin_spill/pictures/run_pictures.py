"""Pictures of a run and of an ensemble: PNG files and an animated GIF.

Figures are drawn with the Agg canvas directly, never through pyplot, so no
window system is needed and nothing global is touched (the ensemble runs in
threads). Cell (x, y) is drawn as the square [x, x+1) x [y, y+1) with y
upwards, so north is up on maps made by ``pelagrin map``; particles are drawn
at their exact positions inside their cells. A georeferenced map is drawn in
latitude and longitude instead (see ``mapview``). Nothing stands over the
oil if it can be helped: the legend is below the map, the scale bar and the
wind's box go to the emptiest corners, and a compact plume gets a panel of
its own (see ``picture_focus``).
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from pathlib import Path
from typing import Any

import numpy as np
from matplotlib.artist import Artist
from matplotlib.axes import Axes
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib import colormaps
from matplotlib.colors import Colormap, LinearSegmentedColormap, ListedColormap, Normalize
from matplotlib.figure import Figure
from matplotlib.image import AxesImage
from matplotlib.legend import Legend
from matplotlib.lines import Line2D
from matplotlib.offsetbox import AnchoredOffsetbox
from matplotlib.patches import Patch, Rectangle
from tqdm import tqdm

from pelagrin_spill.io.map_file import SEA
from pelagrin_spill.pictures.map_view import DEFAULT_CORNERS, MapView
from pelagrin_spill.pictures.focus import CellBox, Corner, emptiest_corners, zoom_box
from pelagrin_spill.pictures.layers import (
    CURRENT_COLOUR,
    CurrentArrows,
    above_the_cap,
    crowded,
    draw_coastline,
    in_uncoloured_cells,
    title_room,
    wrapped_title,
)
from pelagrin_spill.pictures.frame import DENSITY_LABEL, FAINT_OIL, Frame
from pelagrin_spill.runs.progress import Progress
from pelagrin_spill.oil.stranding import coastal_cells

LAND_COLOUR = "#d8c8a0"
SEA_COLOUR = "#cfe5f2"
OIL_COLOURS = "YlOrBr"
OIL_PALETTE_START = 0.25
# The pale end of the palette is cut off: the rarest oil must not read as land or sea. No blue in it either,
# which the sea is.
PROBABILITY_COLOURS = "YlOrRd"
PROBABILITY_PALETTE_START = 0.2
STRANDED_COLOUR = "#6a1b9a"  # purple: oil on the shore, unlike any colour of the oil afloat
LEGEND_INCHES = 0.7  # below the map, two rows
DEGREE_LABEL_INCHES = 0.25
ZOOM_BAR_CORNERS: tuple[Corner, ...] = ("lower left", "lower right", "upper left", "upper right")
OUTLINE_COLOUR = "#1a7f37"  # green: the outline the oil was seen in, unlike the sea, the land and the oil
# Particles in a colour that neither the sea, the land nor any oil colour comes close to.
PARTICLE_COLOUR = "#1b4fd8"
DPI = 100
GIF_DPI = 72


def _view_of(grid: np.ndarray, view: MapView | None) -> MapView:
    return view if view is not None else MapView(*grid.shape)


# The palette's palest tenth reads as foam on the sea's blue; the faintest oil starts at a clear yellow.
_OIL_PALETTE = ListedColormap(colormaps[OIL_COLOURS](np.linspace(OIL_PALETTE_START, 1.0, 256)), name="oil")
# In the zoom, stranded cells are drawn whole, paler the less of the stranded oil they hold.
_STRANDED_PALETTE = LinearSegmentedColormap.from_list("stranded", ["#c9a3dd", STRANDED_COLOUR])


def _figure(
    grid: np.ndarray, view: MapView, dpi: int = DPI, title: str = "", zoom: CellBox | None = None
) -> tuple[Figure, Axes, Axes | None]:
    """The figure with the map, and beside it the panel on ``zoom`` (cells) when there is one."""
    panels = 1 if zoom is None else 2
    # The colour bar takes about a fifth of an 8-inch width; each panel keeps the map's proportions,
    # with room for a title of up to two lines, more for each further line, and the legend below.
    width = 8.0 if zoom is None else 13.0
    panel_width = 0.78 * 8.0 if zoom is None else 5.4
    # On a plane the degrees stand above the map too.
    labels = DEGREE_LABEL_INCHES if view.georef is not None and view.georef.projected else 0.0
    height = min(max(panel_width * view.height_over_width() + 1.0, 3.0), 12.0) + title_room(title) + LEGEND_INCHES
    height += labels
    figure = Figure(figsize=(width, height), dpi=dpi, layout="constrained")
    FigureCanvasAgg(figure)
    axes = figure.subplots(1, panels, squeeze=False)[0]
    for panel in axes:
        _draw_map(panel, grid, view)
    if zoom is None:
        return figure, axes[0], None
    view.dress_zoom(axes[1], zoom)
    axes[1].set_title("zoom on the oil (the black box on the map)", fontsize="medium")
    x0, x1, y0, y1 = view.extent()
    sx, sy = (x1 - x0) / view.cols, (y1 - y0) / view.rows
    axes[0].add_patch(
        Rectangle((x0 + zoom[0] * sx, y0 + zoom[2] * sy), (zoom[1] - zoom[0]) * sx, (zoom[3] - zoom[2]) * sy,
                  fill=False, edgecolor="black", linewidth=1.2, zorder=5)
    )  # fmt: skip
    return figure, axes[0], axes[1]


def _draw_map(axes: Axes, grid: np.ndarray, view: MapView) -> None:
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


def _overlay(
    axes: Axes, values: np.ndarray, cmap: Colormap | str, floor: float, view: MapView, norm: Normalize | None = None
) -> AxesImage:
    """Values above ``floor`` in colour over the map, on a scale from 0 to 1 (or ``norm``'s); the rest lets sea
    and land show.

    Values above 1 (cells beyond the cap) take the top colour; the colour bar shows an arrow for them.
    """
    shown = np.ma.masked_less_equal(values.T, floor)
    scale: dict[str, Any] = {"vmin": 0.0, "vmax": 1.0} if norm is None else {"norm": norm}
    return axes.imshow(
        shown,
        origin="lower",
        extent=view.extent(),
        aspect=view.aspect(),
        cmap=cmap,
        interpolation="nearest",
        **scale,
    )


def _sources(axes: Axes, sources: np.ndarray, view: MapView, size: float = 140.0, whole: bool = True) -> None:
    """``whole``: a source on the map's edge is drawn whole, not cut in half by the frame (a zoom cuts it)."""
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
            clip_on=not whole,
        )


def _outline(axes: Axes, rings: Sequence[np.ndarray], view: MapView) -> None:
    for ring in rings:
        points = view.lonlat_points(ring)
        axes.plot(points[:, 0], points[:, 1], color=OUTLINE_COLOUR, linewidth=1.3, zorder=4)


class StrandedLayer:
    """The cells where oil stranded, marked by a square sized by the share of the stranded oil each holds,
    and in the zoom drawn whole; redrawn for every frame, as stranded oil gathers during a run.

    ``largest``: the most particles a cell holds in any frame, which gets the largest square.
    """

    def __init__(self, axes: Axes, zoom_axes: Axes | None, view: MapView, largest: int) -> None:
        self.view = view
        self.largest = max(int(largest), 1)
        self.squares = axes.scatter([], [], marker="s", c=STRANDED_COLOUR, edgecolors="white", linewidths=0.4,
                                    zorder=3.5)  # fmt: skip
        self.cells = None
        if zoom_axes is not None:
            self.cells = _overlay(zoom_axes, np.zeros((view.cols, view.rows)), _STRANDED_PALETTE, 0.0, view)
            self.cells.set_zorder(3.5)
        self.handle = Line2D([], [], marker="s", linestyle="", color=STRANDED_COLOUR, markeredgecolor="white",
                             markersize=7, label=self._label(0, 0))  # fmt: skip

    @staticmethod
    def _label(total: int, cells: int) -> str:
        if total == 0:
            return "stranded oil (none)"
        return f"stranded: {total} particle{'' if total == 1 else 's'} on {cells} cells"

    def show(self, stranded: np.ndarray) -> str:
        """Draws ``stranded`` (particles per cell, [x, y]) and gives the legend's text for it."""
        cells = np.argwhere(stranded > 0).T  # (2, n): x, y
        counts = stranded[cells[0], cells[1]]
        self.squares.set_offsets(self.view.particle_points(cells + 0.5).reshape(-1, 2))
        self.squares.set_sizes(12.0 + 60.0 * counts / self.largest)
        if self.cells is not None:
            share = np.where(stranded > 0, 0.3 + 0.7 * stranded / self.largest, 0.0)
            self.cells.set_data(np.ma.masked_less_equal(share.T, 0.0))
        return self._label(int(counts.sum()), cells.shape[1])


def _colour_bar(figure: Figure, image: AxesImage, axes: Axes | Sequence[Axes], exceeded: bool, label: str) -> None:
    # The arrow says "there are values above the top colour"; draw it only when there are.
    colourbar = figure.colorbar(image, ax=axes, shrink=0.9, extend="max" if exceeded else "neither")
    colourbar.set_label(label)


def _base_handles(with_particles: bool) -> list[Artist]:
    handles: list[Artist] = [
        Patch(facecolor=SEA_COLOUR, edgecolor="grey", label="sea"),
        Patch(facecolor=LAND_COLOUR, edgecolor="grey", label="land"),
        Line2D([], [], marker="*", linestyle="", color="red", markeredgecolor="white", markersize=11, label="source"),
    ]
    if with_particles:
        handles.append(Line2D([], [], marker=".", linestyle="", color=PARTICLE_COLOUR, markersize=5, label="particle"))
    return handles


def _legend(figure: Figure, handles: Sequence[Artist]) -> Legend:
    """The legend below the map, where it hides neither oil nor coast: in two rows at most, three
    entries across on a figure of one panel."""
    across = max(3, math.ceil(len(handles) / 2)) if figure.get_figwidth() > 10 else 3
    return figure.legend(handles=handles, loc="outside lower center", ncols=min(len(handles), across),
                         fontsize="small", frameon=False)  # fmt: skip


def _settle_layout(axes: Axes) -> None:
    """Lays the figure out, so the boxes' sizes in the axes are known, without rasterizing it: the picture
    itself is drawn once, when it is saved."""
    figure = axes.get_figure(root=True)
    assert figure is not None  # every map's axes stand in a figure
    figure.draw_without_rendering()


def _place_boxes(
    axes: Axes, view: MapView, boxes: list[AnchoredOffsetbox], kept_clear: np.ndarray, grid: np.ndarray
) -> None:
    """Moves the wind's box and the scale bar (``boxes``, as ``MapView.dress`` stood them) to the corners
    that hide the fewest of the cells ``kept_clear``, then the fewest coastal cells."""
    if not boxes:
        return
    _settle_layout(axes)
    to_axes = axes.transAxes.inverted()
    sizes = [(e.width, e.height) for e in (box.get_window_extent().transformed(to_axes) for box in boxes)]
    coast = coastal_cells(grid)
    if len(boxes) == 1:  # the scale bar alone, first tried where it usually stands
        chosen = (DEFAULT_CORNERS[0], emptiest_corners(sizes, kept_clear, coast, DEFAULT_CORNERS[::-1])[0])
    else:
        first, second = emptiest_corners(sizes, kept_clear, coast)
        chosen = (first, second)
    if chosen == DEFAULT_CORNERS:
        return
    for box in boxes:
        box.remove()
    view.boxes(axes, chosen)


def _place_zoom_bar(axes: Axes, zoom: CellBox, kept_clear: np.ndarray, grid: np.ndarray) -> None:
    """Moves the zoom's scale bar to its emptiest corner, as ``_place_boxes`` does on the map."""
    bars = [artist for artist in axes.artists if isinstance(artist, AnchoredOffsetbox)]
    if not bars:
        return
    _settle_layout(axes)
    extent = bars[0].get_window_extent().transformed(axes.transAxes.inverted())
    # The cells the zoom shows, whole.
    xs = slice(math.floor(zoom[0]), math.ceil(zoom[1]))
    ys = slice(math.floor(zoom[2]), math.ceil(zoom[3]))
    corner = emptiest_corners([(extent.width, extent.height)], kept_clear[xs, ys], coastal_cells(grid)[xs, ys],
                              ZOOM_BAR_CORNERS)[0]  # fmt: skip
    bars[0].loc = AnchoredOffsetbox.codes[corner]


# The share of a frame's particles, at each end along each axis, left out of the zoom as stragglers.
STRAGGLER_SHARE = 0.01


def oiled_cells(
    shape: tuple[int, int], frames: Sequence[Frame], faint: float, stranded: np.ndarray | None = None
) -> np.ndarray:
    """The cells (bool, [x, y]) that any of the frames colours or marks: density above ``faint``, stranded
    oil, and the cells holding particles, leaving out the stragglers (the outermost 1 % along each axis)."""
    oiled = np.zeros(shape, dtype=bool)
    for frame in frames:
        oiled |= frame.density > faint
        if frame.stranded is not None:
            oiled |= frame.stranded > 0
        positions = np.asarray(frame.particles, dtype=float).reshape(2, -1)
        if positions.shape[1]:
            low, high = np.quantile(positions, [STRAGGLER_SHARE, 1.0 - STRAGGLER_SHARE], axis=1)
            kept = positions[:, np.all((positions >= low[:, None]) & (positions <= high[:, None]), axis=0)]
            cells = np.clip(np.floor(np.maximum(kept, 0.0)).astype(np.int64).T, 0, np.array(shape) - 1)
            oiled[cells[:, 0], cells[:, 1]] = True
    if stranded is not None:
        oiled |= stranded > 0
    return oiled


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
        oiled: np.ndarray | None = None,
        outline: Sequence[np.ndarray] = (),
        thickness_um: float | None = None,
    ) -> None:
        """``fastest_current``: the fastest current (m/s) of the frames' ``currents``; None draws no arrows.

        ``stranded``: particles stranded per cell, [x, y]; the cells holding some are drawn as a layer,
        for frames that carry no ``stranded`` of their own (the GIF's do: it gathers as the run goes).
        ``oiled``: the cells (bool, [x, y]) the frames will colour (see ``oiled_cells``): a plume on a small
        part of the map gets a zoomed panel beside it, and the boxes in the map's corners keep off it.
        ``outline``: the outer rings (N x 2, longitude and latitude) of the outline the oil was seen in.
        ``thickness_um``: the micrometres of oil a density of 1 stands for, in a run that spills a named oil:
        the colours then show the thickness on a log scale (see ``thickness_bar``); None keeps 0 to 1.
        """
        self.view = _view_of(grid, view)
        self.title = title
        oiled = np.zeros(grid.shape, dtype=bool) if oiled is None else oiled
        zoom = zoom_box(oiled, self.view.height_over_width())
        # The title as it will be shown, with the longest particle count it could carry.
        self.figure, self.axes, self.zoom_axes = _figure(grid, self.view, dpi, self._title(0, 10**9 + 1), zoom)
        boxes = self.view.dress(self.axes)
        panels = [self.axes] if self.zoom_axes is None else [self.axes, self.zoom_axes]
        self.faint = faint
        norm = None
        if thickness_um is not None:
            from pelagrin_spill.pictures.thickness_bar import thickness_norm

            norm = thickness_norm(thickness_um)
        self.images = [_overlay(panel, np.zeros(grid.shape), _OIL_PALETTE, faint, self.view, norm) for panel in panels]
        self.image = self.images[0]
        self.dot_layers = [
            panel.scatter([], [], s=size, c=PARTICLE_COLOUR, alpha=0.75, linewidths=0, zorder=3)
            for panel, size in zip(panels, (1.2, 4.0))
        ]
        self.dots = self.dot_layers[0]
        for panel in panels:
            _sources(panel, sources, self.view, whole=panel is self.axes)
            _outline(panel, outline, self.view)
        if thickness_um is None:
            _colour_bar(self.figure, self.image, panels, exceeded, label)
        else:
            from pelagrin_spill.pictures.thickness_bar import thickness_colour_bar

            thickness_colour_bar(self.figure, self.image, panels, exceeded, thickness_um)
        self.currents: CurrentArrows | None = None
        handles = _base_handles(with_particles=True)
        if outline:
            handles.append(Line2D([], [], color=OUTLINE_COLOUR, linewidth=1.3, label="where the oil was seen"))
        if fastest_current:
            self.currents = CurrentArrows(self.axes, grid, self.view.extent(), fastest_current)
            handles.append(
                Line2D([], [], marker=r"$\rightarrow$", linestyle="", color=CURRENT_COLOUR, markersize=9,
                       label=f"current, up to {fastest_current:.2g} m/s")
            )  # fmt: skip
        self.stranded = stranded
        self.stranded_layer: StrandedLayer | None = None
        if stranded is not None:
            self.stranded_layer = StrandedLayer(self.axes, self.zoom_axes, self.view, int(stranded.max(initial=0)))
            handles.append(self.stranded_layer.handle)
        self.legend = _legend(self.figure, handles)
        self.particle_label = self.legend.get_texts()[3]
        self.stranded_label = self.legend.get_texts()[-1] if stranded is not None else None
        kept_clear = oiled.copy()
        cells = np.asarray(sources, dtype=np.int64).reshape(2, -1)
        inside = (cells[0] >= 0) & (cells[0] < grid.shape[0]) & (cells[1] >= 0) & (cells[1] < grid.shape[1])
        kept_clear[cells[0, inside], cells[1, inside]] = True  # nor the sources
        _place_boxes(self.axes, self.view, boxes, kept_clear, grid)
        if self.zoom_axes is not None and zoom is not None:
            _place_zoom_bar(self.zoom_axes, zoom, kept_clear, grid)

    def show(self, frame: Frame) -> None:
        shown = np.ma.masked_less_equal(frame.density.T, self.faint)
        for image in self.images:
            image.set_data(shown)
        points = self.view.particle_points(frame.particles)
        if crowded(self.axes.transData.transform(points)):
            # Dots that run together would hide the density under one blue patch: where the density has a
            # colour it shows the oil, and dots are kept only where it is too faint to have one.
            points = points[in_uncoloured_cells(frame.particles, frame.density, self.faint)]
            self.particle_label.set_text("particle (where the\ndensity shows no colour)")
        else:
            self.particle_label.set_text("particle")
        for dots in self.dot_layers:
            dots.set_offsets(points)
        if self.currents is not None and frame.currents is not None:
            self.currents.show(*frame.currents)
        stranded = frame.stranded if frame.stranded is not None else self.stranded
        if self.stranded_layer is not None and self.stranded_label is not None and stranded is not None:
            self.stranded_label.set_text(self.stranded_layer.show(stranded))
        self.axes.set_title(self._title(frame.step, frame.particles.shape[1]))

    def _title(self, step: int, particles: int) -> str:
        state = f"{self.view.when(step)}, {_particles(particles)} afloat"
        # On a map with a place on Earth the title names the place, and the time is long: one line each.
        return wrapped_title(f"{self.title}\n{state}" if self.view.georeferenced else f"{self.title}, {state}")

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
    outline: Sequence[np.ndarray] = (),
    thickness_um: float | None = None,
) -> None:
    """``faint``: smoothed densities at or below it are left uncoloured (the particles still show).

    ``stranded``: particles stranded per cell, [x, y], drawn as a layer of the map (None: a run without stranding).
    ``outline``: the outer rings (longitude, latitude) of the outline the oil was seen in, drawn over the map.
    ``thickness_um``: the micrometres a density of 1 stands for, drawn as a thickness (see ``RunFigure``).
    """
    figure = RunFigure(
        grid, sources, title, exceeded=_exceeded([frame.density]), faint=faint, view=view,
        fastest_current=_fastest_current([frame]), label=label, stranded=stranded,
        oiled=oiled_cells(grid.shape, [frame], faint, stranded), outline=outline, thickness_um=thickness_um,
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
    outline: Sequence[np.ndarray] = (),
    thickness_um: float | None = None,
) -> None:
    """``progress`` None shows a bar when standard error is a terminal (drawing takes seconds).

    Frames that carry ``stranded`` show the oil stranded by their step; the zoom, if any, holds every frame's oil.
    """
    from PIL import Image  # Pillow comes with matplotlib

    exceeded = _exceeded([f.density for f in frames])
    strands = [f.stranded for f in frames if f.stranded is not None]
    figure = RunFigure(
        grid, sources, title, exceeded=exceeded, faint=faint, dpi=GIF_DPI, view=view,
        fastest_current=_fastest_current(frames), label=label,
        stranded=np.max(strands, axis=0) if strands else None, oiled=oiled_cells(grid.shape, frames, faint),
        outline=outline, thickness_um=thickness_um,
    )  # fmt: skip
    images = []
    bar = tqdm(frames, desc="drawing the GIF", unit="frame", disable=None if progress is None else not progress)
    for index, frame in enumerate(bar):
        figure.show(frame)
        # A palette of the frame's own colours: the fixed one Pillow would take merges the sea's pale blue
        # with the faintest oil, and the sources' red with the oil's orange.
        images.append(Image.fromarray(figure.rgb()).quantize(256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE))
        if index == 0:
            # The layout is settled by the first frame; solving it again for
            # every frame would cost more than drawing.
            figure.figure.set_layout_engine("none")
    # The last picture stays on screen longer so the final state can be read.
    durations = [100] * (len(images) - 1) + [1500]
    images[0].save(path, save_all=True, append_images=images[1:], duration=durations, loop=0)


def save_probability_png(path: Path, *picture: Any, **options: Any) -> None:
    """Writes the ensemble's picture that ``probability_figure`` draws from ``picture`` and ``options``."""
    figure, _ = probability_figure(*picture, **options)
    figure.savefig(path, dpi=DPI)


def probability_figure(
    grid: np.ndarray,
    probability: np.ndarray,
    sources: np.ndarray,
    title: str,
    label: str,
    view: MapView | None = None,
) -> tuple[Figure, Axes]:
    """The ensemble's picture and its map's axes."""
    view = _view_of(grid, view)
    figure, axes, _ = _figure(grid, view, title=wrapped_title(title))
    boxes = view.dress(axes)
    # Never-oiled sea (probability 0) keeps the sea colour; the rarest oil starts at a strong colour.
    palette = colormaps[PROBABILITY_COLOURS]
    strong = ListedColormap(palette(np.linspace(PROBABILITY_PALETTE_START, 1.0, 256)), name="probability")
    image = _overlay(axes, probability, strong, 0.0, view)
    _sources(axes, sources, view, size=60.0)
    axes.set_title(wrapped_title(title))
    _colour_bar(figure, image, axes, exceeded=False, label=label)
    _legend(figure, _base_handles(with_particles=False))
    _place_boxes(axes, view, boxes, probability > 0, grid)
    return figure, axes
