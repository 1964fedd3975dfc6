"""The oil can be seen: a compact plume gets a zoomed panel, every oiled cell is drawn in a colour far from
the sea's (read back from the written PNG and GIF), the GIF shows the oil stranded by each frame's step, and
the boxes in the map's corners keep off the oil."""

from __future__ import annotations

import io

import numpy as np
import pytest
from matplotlib.colors import to_rgb
from PIL import Image

from pelagrin_spill.pictures.focus import emptiest_corners, zoom_box
from pelagrin_spill.pictures.run_pictures import (
    GIF_DPI,
    SEA_COLOUR,
    STRANDED_COLOUR,
    Frame,
    RunFigure,
    oiled_cells,
    probability_figure,
    save_run_gif,
    save_run_png,
)

SEA_RGB = np.array(to_rgb(SEA_COLOUR)) * 255
# The palest oil a picture may draw must be this far (RGB distance) from the sea; the near-white end of
# the oil palette (about 56 from the sea's blue) and the ensemble's old teal (about 60) are not.
FAR_FROM_SEA = 80.0
COLS, ROWS = 120, 80


@pytest.fixture(scope="module")
def sea_with_a_coast() -> np.ndarray:
    """120 x 80 cells of sea, [x, y], with land along the northern edge."""
    grid = np.ones((COLS, ROWS), dtype=np.int32)
    grid[:, 70:] = 0
    return grid


def _plume() -> tuple[np.ndarray, list[tuple[int, int]]]:
    """A compact plume of a few cells, from the faintest drawn density to the cap, and its cells."""
    density = np.zeros((COLS, ROWS))
    cells = [(40, 30), (41, 30), (42, 31), (41, 31)]
    for (x, y), value in zip(cells, (0.02, 0.3, 0.7, 1.0)):
        density[x, y] = value
    return density, cells


def _pixels(axes, image: np.ndarray, cells) -> np.ndarray:
    """The colours of the picture ``image`` (rows from the top) at the centres of ``cells`` drawn in ``axes``."""
    points = np.array([[x + 0.5, y + 0.5] for x, y in cells], dtype=np.float64)
    extent = axes.images[0].get_extent()  # the map's extent in the axes' data coordinates
    sx, sy = (extent[1] - extent[0]) / COLS, (extent[3] - extent[2]) / ROWS
    data = np.column_stack([extent[0] + points[:, 0] * sx, extent[2] + points[:, 1] * sy])
    px = axes.transData.transform(data)
    rows = image.shape[0] - 1 - np.round(px[:, 1]).astype(int)
    return image[rows, np.round(px[:, 0]).astype(int), :3].astype(np.float64)


def _far_from_sea(colours: np.ndarray) -> np.ndarray:
    return np.linalg.norm(colours - SEA_RGB, axis=1)


def _run_figure(grid, frames, dpi, stranded=None) -> RunFigure:
    """A figure laid out as the run's pictures are, to find where their cells are drawn."""
    figure = RunFigure(grid, np.array([[30], [25]]), "plume", exceeded=False, dpi=dpi, stranded=stranded,
                       oiled=oiled_cells(grid.shape, frames, 0.01, stranded))  # fmt: skip
    figure.show(frames[0])
    figure.rgb()
    figure.figure.set_layout_engine("none")
    return figure


def test_a_compact_plume_is_zoomed_and_drawn_far_from_the_sea_colour_in_png_gif_and_ensemble(
    sea_with_a_coast, tmp_path
):
    density, cells = _plume()
    frame = Frame(6, density, np.full((2, 40), [[41.5], [30.5]]))

    save_run_png(tmp_path / "density.png", sea_with_a_coast, np.array([[30], [25]]), frame, "plume")
    png = np.asarray(Image.open(tmp_path / "density.png").convert("RGB"))
    drawn = _run_figure(sea_with_a_coast, [frame], dpi=100)
    assert drawn.zoom_axes is not None  # four cells of 9,600: a panel of their own
    assert png.shape[:2] == drawn.rgb().shape[:2]
    for axes in (drawn.axes, drawn.zoom_axes):
        assert _far_from_sea(_pixels(axes, png, cells)).min() > FAR_FROM_SEA

    frames = [Frame(1, density * 0.0, np.zeros((2, 0))), frame]
    save_run_gif(tmp_path / "run.gif", sea_with_a_coast, np.array([[30], [25]]), frames, "plume", progress=False)
    with Image.open(tmp_path / "run.gif") as gif:
        gif.seek(gif.n_frames - 1)
        last = np.asarray(gif.convert("RGB"))
    drawn = _run_figure(sea_with_a_coast, frames, dpi=GIF_DPI)
    assert last.shape[:2] == drawn.rgb().shape[:2] and drawn.zoom_axes is not None
    for axes in (drawn.axes, drawn.zoom_axes):
        assert _far_from_sea(_pixels(axes, last, cells)).min() > FAR_FROM_SEA

    probability = np.zeros((COLS, ROWS))
    probability[40:60, 30:40] = 1.0 / 16.0  # the lowest class of 16 runs
    figure, axes = probability_figure(sea_with_a_coast, probability, np.array([[30], [25]]), "runs", "share")
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png")
    picture = np.asarray(Image.open(buffer).convert("RGB"))
    lowest = [(x, y) for x in range(41, 59, 4) for y in range(31, 39, 3)]
    assert _far_from_sea(_pixels(axes, picture, lowest)).min() > FAR_FROM_SEA


def test_the_gif_shows_the_oil_stranded_by_each_frame(sea_with_a_coast, tmp_path):
    density, _ = _plume()
    stranded_late = np.zeros((COLS, ROWS), dtype=np.int64)
    coast = [(45, 69), (46, 69), (47, 69)]  # sea cells under the northern land
    for x, y in coast:
        stranded_late[x, y] = 4
    frames = [
        Frame(1, density, np.zeros((2, 0)), stranded=np.zeros((COLS, ROWS), dtype=np.int64)),
        Frame(9, density, np.zeros((2, 0)), stranded=stranded_late),
    ]
    save_run_gif(tmp_path / "run.gif", sea_with_a_coast, np.array([[30], [25]]), frames, "plume", progress=False)
    with Image.open(tmp_path / "run.gif") as gif:
        first = np.asarray(gif.convert("RGB"))
        gif.seek(gif.n_frames - 1)
        last = np.asarray(gif.convert("RGB"))
    drawn = _run_figure(sea_with_a_coast, frames, dpi=GIF_DPI, stranded=stranded_late)
    purple = np.array(to_rgb(STRANDED_COLOUR)) * 255
    panels = [drawn.axes] + ([drawn.zoom_axes] if drawn.zoom_axes is not None else [])
    for axes in panels:
        late = _pixels(axes, last, coast)  # stranded by then: purple, or the white edge of a purple square
        assert _far_from_sea(late).min() > FAR_FROM_SEA
        assert (np.linalg.norm(late - purple, axis=1) < _far_from_sea(late)).all()
        assert _far_from_sea(_pixels(axes, first, coast)).max() < 30  # not yet: clean sea
    assert drawn.stranded_label is not None


@pytest.mark.parametrize(
    ("oiled_box", "zoomed"),
    [
        pytest.param((40, 44, 30, 33), True, id="compact-plume"),
        pytest.param((10, 90, 10, 60), False, id="plume-over-much-of-the-map"),
        pytest.param((0, 0, 0, 0), False, id="no-oil"),
    ],
)
def test_a_zoom_is_drawn_only_for_a_plume_on_a_small_part_of_the_map(oiled_box, zoomed):
    oiled = np.zeros((COLS, ROWS), dtype=bool)
    x0, x1, y0, y1 = oiled_box
    oiled[x0:x1, y0:y1] = True
    box = zoom_box(oiled, ROWS / COLS)
    assert (box is not None) is zoomed
    if box is not None:
        left, right, bottom, top = box
        assert left <= x0 and right >= x1 and bottom <= y0 and top >= y1  # the oil is inside, with a margin
        assert (right - left) / (top - bottom) == pytest.approx(COLS / ROWS)  # the map's shape
        assert 0 <= left and right <= COLS and 0 <= bottom and top <= ROWS


@pytest.mark.parametrize(
    ("stragglers", "zoomed"),
    [
        pytest.param(4, True, id="a-few-stragglers-left-out"),  # 0.4 % of the particles at each end
        pytest.param(40, False, id="a-tail-too-large-to-leave-out"),  # 4 %: part of the plume, the box spans the map
    ],
)
def test_the_zoom_holds_the_plume_less_its_outermost_particles(stragglers, zoomed):
    """A spread plume, 1000 particles about cell (60, 40) with a spread of 2 cells, and stragglers far off
    towards two corners: the zoom leaves out up to 1 % of the particles at each end along each axis."""
    rng = np.random.default_rng(3)
    plume = rng.normal([[60.0], [40.0]], 2.0, size=(2, 1000))
    far = np.repeat([[5.0, 115.0], [5.0, 65.0]], stragglers, axis=1) + rng.uniform(0.0, 1.0, (2, 2 * stragglers))
    frame = Frame(1, np.zeros((COLS, ROWS)), np.hstack([plume, far]))
    box = zoom_box(oiled_cells((COLS, ROWS), [frame], 0.01), ROWS / COLS)
    assert (box is not None) is zoomed
    if box is not None:
        left, right, bottom, top = box
        inside = (plume[0] >= left) & (plume[0] <= right) & (plume[1] >= bottom) & (plume[1] <= top)
        assert inside.mean() >= 0.99  # the plume, but for a particle or so of its own outermost
        assert not ((far[0] >= left) & (far[0] <= right) & (far[1] >= bottom) & (far[1] <= top)).any()


def test_corner_boxes_keep_off_the_oil_then_off_the_coast():
    oiled = np.zeros((COLS, ROWS), dtype=bool)
    coast = np.zeros((COLS, ROWS), dtype=bool)
    oiled[110:, :8] = True  # oil in the lower right corner
    coast[:12, :8] = True  # coast in the lower left one
    box = (0.2, 0.15)
    assert emptiest_corners([box, box], oiled, coast) == ["upper right", "upper left"]
    coast[:] = False
    assert emptiest_corners([box, box], oiled, coast) == ["lower left", "upper right"]
    assert emptiest_corners([box, box], np.zeros_like(oiled), coast) == ["lower right", "lower left"]


# Thicknesses (um) inside each Bonn Agreement appearance class: sheen, rainbow, metallic, discontinuous and
# continuous true colour; and one below the thinnest sheen (0.04 um), which no observer sees.
CLASS_THICKNESSES_UM = (0.1, 1.0, 20.0, 100.0, 500.0)
UNSEEN_UM = 0.02


def test_each_appearance_class_of_a_named_oils_slick_has_a_colour_of_its_own(sea_with_a_coast, tmp_path):
    # A density of 1 stands for a 1 mm layer: on a scale from 0 to 1 mm the first three classes would all take
    # the palest colour. In micrometres on a log scale they, and the thicker ones, differ.
    from pelagrin_spill.pictures.thickness_bar import faintest_seen

    density = np.zeros((COLS, ROWS))
    cells = [(40 + 4 * i, 30) for i in range(len(CLASS_THICKNESSES_UM) + 1)]
    for (x, y), um in zip(cells, (*CLASS_THICKNESSES_UM, UNSEEN_UM)):
        density[x, y] = um / 1000.0
    frame = Frame(6, density, np.zeros((2, 0)))
    faint = faintest_seen(1000.0)
    save_run_png(tmp_path / "density.png", sea_with_a_coast, np.array([[30], [25]]), frame, "slick", faint=faint,
                 thickness_um=1000.0)  # fmt: skip
    png = np.asarray(Image.open(tmp_path / "density.png").convert("RGB"))
    drawn = RunFigure(sea_with_a_coast, np.array([[30], [25]]), "slick", exceeded=False, faint=faint,
                      oiled=oiled_cells(sea_with_a_coast.shape, [frame], faint), thickness_um=1000.0)  # fmt: skip
    drawn.show(frame)
    drawn.rgb()
    colours = _pixels(drawn.axes, png, cells)
    seen, unseen = colours[:-1], colours[-1]
    assert _far_from_sea(seen).min() > FAR_FROM_SEA
    assert np.linalg.norm(unseen - SEA_RGB) < 3.0
    steps = np.linalg.norm(np.diff(seen, axis=0), axis=1)
    assert steps.min() > 20.0, steps  # each class a colour clearly apart from the next
    assert np.all(np.diff(seen.sum(axis=1)) < 0)  # darker as the oil thickens
    bar = drawn.image.colorbar
    assert [label.get_text() for label in bar.ax.get_yticklabels()] == ["0.04", "0.3", "5", "50", "200", "1000"]
    assert "µm" in bar.ax.get_ylabel()
