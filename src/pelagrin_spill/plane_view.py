"""A projected map drawn in its own plane: kilometres on the axes, a graticule in degrees, a north arrow.

The cells are squares on the plane, so the picture is the grid as the
simulator sees it, with one kilometre as long across as up. Lines of equal
latitude and longitude are projected with pyproj and drawn over it, labelled
in degrees where they leave the map's left (latitudes) and bottom
(longitudes) edges. The north arrow, and the wind's, stand in the lower right
corner and point as north and the wind point there: the meridian
convergence turns north away from the grid's y axis, by tens of degrees
over a polar map.
"""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any

import numpy as np

if TYPE_CHECKING:  # matplotlib is loaded only by the drawing itself: a run may draw nothing
    from matplotlib.axes import Axes
    from matplotlib.offsetbox import VPacker

from pelagrin_spill.cell_velocity import cell_velocity
from pelagrin_spill.projected_grid import ProjectedGrid, local_factors, to_degrees, to_plane

GRATICULE_STEPS = (0.05, 0.1, 0.2, 0.25, 0.5, 1.0, 2.0, 2.5, 5.0, 10.0, 15.0, 30.0, 45.0)
GRATICULE_LINES = 5  # about this many lines each way
LINE_POINTS = 200
GRATICULE_STYLE: dict[str, Any] = {"color": "0.35", "linewidth": 0.5, "alpha": 0.7, "zorder": 1.5}
ARROW_POINTS = 26.0


def extent_km(grid: ProjectedGrid) -> tuple[float, float, float, float]:
    return (
        grid.origin_x / 1000.0,
        (grid.origin_x + grid.cols * grid.cell_size) / 1000.0,
        grid.origin_y / 1000.0,
        (grid.origin_y + grid.rows * grid.cell_size) / 1000.0,
    )


def points_km(grid: ProjectedGrid, positions: np.ndarray) -> np.ndarray:
    """(N, 2) plane kilometres of (2, N) simulator positions."""
    x, y = grid.plane_of(positions)
    # Named with its type: some NumPy releases' stubs give this quotient as Any.
    kilometres: np.ndarray = np.column_stack([x, y]) / 1000.0
    return kilometres


def _centre(grid: ProjectedGrid) -> tuple[float, float]:
    return grid.origin_x + grid.cols * grid.cell_size / 2.0, grid.origin_y + grid.rows * grid.cell_size / 2.0


def _step(span: float) -> float:
    fitting = [step for step in GRATICULE_STEPS if span / step <= GRATICULE_LINES + 1]
    return fitting[0] if fitting else GRATICULE_STEPS[-1]


def _ranges(grid: ProjectedGrid) -> tuple[tuple[float, float], tuple[float, float], bool]:
    """Latitude range, longitude range (unwrapped around the centre's) and whether a pole is on the map."""
    xs = np.linspace(grid.origin_x, grid.origin_x + grid.cols * grid.cell_size, 60)
    ys = np.linspace(grid.origin_y, grid.origin_y + grid.rows * grid.cell_size, 60)
    lon, lat = to_degrees(grid.crs, *np.meshgrid(xs, ys))
    centre_lon = float(to_degrees(grid.crs, *_centre(grid))[0])
    unwrapped = centre_lon + (lon - centre_lon + 180.0) % 360.0 - 180.0
    pole = False
    for pole_lat in (90.0, -90.0):
        px, py = to_plane(grid.crs, 0.0, pole_lat)
        if np.isfinite(px) and xs[0] <= px <= xs[-1] and ys[0] <= py <= ys[-1]:
            pole = True
    lon_range = (-180.0, 180.0) if pole else (float(unwrapped.min()), float(unwrapped.max()))
    return (float(lat.min()), float(lat.max())), lon_range, pole


def draw_graticule(axes: Axes, grid: ProjectedGrid) -> None:
    (lat_low, lat_high), (lon_low, lon_high), pole = _ranges(grid)
    lat_step = _step(lat_high - lat_low)
    lon_step = 30.0 if pole else _step(lon_high - lon_low)
    x0, x1, y0, y1 = extent_km(grid)
    lats = np.arange(math.ceil(lat_low / lat_step), math.floor(lat_high / lat_step) + 1) * lat_step
    lons = np.arange(math.ceil(lon_low / lon_step), math.floor(lon_high / lon_step) + 1) * lon_step
    if pole:
        lons = lons[lons < 180.0]
    along_lon = np.linspace(lon_low, lon_high, LINE_POINTS)
    along_lat = np.linspace(max(lat_low, -89.99), min(lat_high, 89.99), LINE_POINTS)
    for lat in lats:
        x, y = (v / 1000.0 for v in to_plane(grid.crs, along_lon, np.full(LINE_POINTS, lat)))
        axes.plot(x, y, **GRATICULE_STYLE)
        _label(axes, x, y, _degrees(lat, "NS"), (x0, x1, y0, y1), edge="left")
    for lon in lons:
        x, y = (v / 1000.0 for v in to_plane(grid.crs, np.full(LINE_POINTS, lon), along_lat))
        axes.plot(x, y, **GRATICULE_STYLE)
        _label(axes, x, y, _degrees((lon + 180.0) % 360.0 - 180.0, "EW"), (x0, x1, y0, y1), edge="bottom")


def _degrees(value: float, hemispheres: str) -> str:
    hemisphere = "" if abs(value) < 1e-9 or abs(abs(value) - 180.0) < 1e-9 else hemispheres[0 if value > 0 else 1]
    return f"{abs(value):g}°{hemisphere}"


def _label(
    axes: Axes, x: np.ndarray, y: np.ndarray, text: str, box: tuple[float, float, float, float], edge: str
) -> None:
    """The label where the line comes nearest the map's left or bottom edge, inside the map."""
    x0, x1, y0, y1 = box
    inside = (x >= x0) & (x <= x1) & (y >= y0) & (y <= y1)
    if not inside.any():
        return
    distance = np.where(inside, x - x0 if edge == "left" else y - y0, np.inf)
    nearest = int(np.argmin(distance))
    if distance[nearest] > 0.12 * ((x1 - x0) if edge == "left" else (y1 - y0)):
        return  # the line does not reach that edge
    axes.annotate(
        text,
        (x[nearest], y[nearest]),
        xytext=(2, 2),
        textcoords="offset points",
        fontsize="x-small",
        color="0.25",
        clip_on=True,
        zorder=1.6,
    )


# Where the arrows stand, as shares of the map's width and height from its south-west corner.
ARROW_PLACE = (0.85, 0.12)


def north_in_plane(grid: ProjectedGrid) -> tuple[float, float]:
    """Unit vector of true north on the plane where the arrows stand."""
    x = grid.origin_x + ARROW_PLACE[0] * grid.cols * grid.cell_size
    y = grid.origin_y + ARROW_PLACE[1] * grid.rows * grid.cell_size
    lon, lat = to_degrees(grid.crs, x, y)
    turn = math.radians(float(local_factors(grid.crs, lon, lat).convergence_deg))
    return -math.sin(turn), math.cos(turn)


def on_plane(grid: ProjectedGrid, east: float, north: float) -> tuple[float, float]:
    """A ground direction (east, north) as a direction on the plane where the arrows stand."""
    nx, ny = north_in_plane(grid)
    # East is north turned a right angle clockwise.
    return east * ny + north * nx, -east * nx + north * ny


def turned_at_cells(
    grid: ProjectedGrid, x: np.ndarray, y: np.ndarray, east: np.ndarray, north: np.ndarray
) -> tuple[np.ndarray, np.ndarray]:
    """Ground vectors (east, north) at cells (x, y) as vectors on the plane, turned by each cell's convergence."""
    velocity = cell_velocity(grid)
    along, across = velocity.along_x[y, x], velocity.across_x[y, x]
    norm = np.hypot(along, across)
    cos, sin = along / norm, across / norm
    return cos * east - sin * north, sin * east + cos * north


def on_ground(grid: ProjectedGrid, x: float, y: float) -> tuple[float, float]:
    """A direction on the plane where the arrows stand as (east, north) on the ground (inverse of ``on_plane``)."""
    nx, ny = north_in_plane(grid)
    return x * ny - y * nx, x * nx + y * ny


def north_box(grid: ProjectedGrid) -> VPacker:
    """An arrow to true north where the arrows stand, labelled, to anchor beside the wind's."""
    from matplotlib.offsetbox import DrawingArea, TextArea, VPacker
    from matplotlib.patches import FancyArrowPatch

    nx, ny = north_in_plane(grid)
    size = ARROW_POINTS + 6
    box = DrawingArea(size, size)
    half, centre = ARROW_POINTS / 2, size / 2
    box.add_artist(
        FancyArrowPatch(
            (centre - nx * half, centre - ny * half),
            (centre + nx * half, centre + ny * half),
            arrowstyle="-|>",
            mutation_scale=12,
            color="black",
            linewidth=1.4,
        )
    )
    return VPacker(children=[box, TextArea("north", textprops={"size": "small"})], align="center", pad=0, sep=2)
