"""A projected map drawn in its own plane: kilometres on the axes, a graticule in degrees, a north arrow.

The cells are squares on the plane, so the picture is the grid as the
simulator sees it, with one kilometre as long across as up. Lines of equal
latitude and longitude are projected with pyproj and drawn over it, labelled
in degrees outside the map where they cross its right (latitudes) and top
(longitudes) edges. The north arrow, and the wind's, stand in a corner of the
map and point as north and the wind point there: the meridian convergence
turns north away from the grid's y axis, by tens of degrees over a polar map.
"""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any

import numpy as np

if TYPE_CHECKING:  # matplotlib is loaded only by the drawing itself: a run may draw nothing
    from matplotlib.axes import Axes
    from matplotlib.offsetbox import VPacker

from pelagrin_spill.maps.cell_velocity import cell_velocity
from pelagrin_spill.pictures.focus import Corner
from pelagrin_spill.maps.projected_grid import ProjectedGrid, local_factors, to_degrees, to_plane

GRATICULE_STEPS = (0.05, 0.1, 0.2, 0.25, 0.5, 1.0, 2.0, 2.5, 5.0, 10.0, 15.0, 30.0, 45.0)
GRATICULE_LINES = 5  # about this many lines each way
LINE_POINTS = 200
GRATICULE_STYLE: dict[str, Any] = {"color": "0.35", "linewidth": 0.5, "alpha": 0.7, "zorder": 1.5}
GRATICULE_LABEL_SIZE = "small"
GRATICULE_LABEL_COLOUR = "0.2"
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
    """Lines of equal latitude and longitude, labelled in degrees outside the map: longitudes along its
    top edge, latitudes along its right one, where no box inside the map can cover them."""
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
    right: list[tuple[float, str]] = []
    top: list[tuple[float, str]] = []
    for lat in lats:
        x, y = (v / 1000.0 for v in to_plane(grid.crs, along_lon, np.full(LINE_POINTS, lat)))
        axes.plot(x, y, **GRATICULE_STYLE)
        right.extend((place, _degrees(lat, "NS")) for place in _crossings(y, x, x1, (y0, y1)))
    for lon in lons:
        x, y = (v / 1000.0 for v in to_plane(grid.crs, np.full(LINE_POINTS, lon), along_lat))
        axes.plot(x, y, **GRATICULE_STYLE)
        top.extend((place, _degrees((lon + 180.0) % 360.0 - 180.0, "EW")) for place in _crossings(x, y, y1, (x0, x1)))
    for secondary, labels in ((axes.secondary_xaxis("top"), top), (axes.secondary_yaxis("right"), right)):
        secondary.set_ticks([place for place, _ in labels], [text for _, text in labels])
        secondary.tick_params(labelsize=GRATICULE_LABEL_SIZE, colors=GRATICULE_LABEL_COLOUR)


def _crossings(along: np.ndarray, across: np.ndarray, edge: float, span: tuple[float, float]) -> list[float]:
    """Where a line (points ``along`` one axis, ``across`` the other) crosses ``across == edge`` within ``span``."""
    offset = across - edge
    finite = np.isfinite(offset) & np.isfinite(along)
    changes = np.flatnonzero(finite[:-1] & finite[1:] & (np.sign(offset[:-1]) != np.sign(offset[1:])))
    places = []
    for i in changes:
        share = offset[i] / (offset[i] - offset[i + 1])
        place = float(along[i] + share * (along[i + 1] - along[i]))
        if span[0] <= place <= span[1]:
            places.append(place)
    return places


def _degrees(value: float, hemispheres: str) -> str:
    hemisphere = "" if abs(value) < 1e-9 or abs(abs(value) - 180.0) < 1e-9 else hemispheres[0 if value > 0 else 1]
    return f"{abs(value):g}°{hemisphere}"


# Where the arrows stand, as shares of the map's width and height from its south-west corner.
ARROW_PLACE = (0.85, 0.12)
Place = tuple[float, float]


def place_of(corner: Corner) -> Place:
    """Where arrows in a box in ``corner`` stand, as ``ARROW_PLACE`` is for the lower right one."""
    across, up = ARROW_PLACE
    return (across if "right" in corner else 1.0 - across, 1.0 - up if "upper" in corner else up)


def north_in_plane(grid: ProjectedGrid, place: Place = ARROW_PLACE) -> tuple[float, float]:
    """Unit vector of true north on the plane at ``place`` (shares of the map's width and height)."""
    x = grid.origin_x + place[0] * grid.cols * grid.cell_size
    y = grid.origin_y + place[1] * grid.rows * grid.cell_size
    lon, lat = to_degrees(grid.crs, x, y)
    turn = math.radians(float(local_factors(grid.crs, lon, lat).convergence_deg))
    return -math.sin(turn), math.cos(turn)


def on_plane(grid: ProjectedGrid, east: float, north: float, place: Place = ARROW_PLACE) -> tuple[float, float]:
    """A ground direction (east, north) as a direction on the plane at ``place``."""
    nx, ny = north_in_plane(grid, place)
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


def north_box(grid: ProjectedGrid, place: Place = ARROW_PLACE) -> VPacker:
    """An arrow to true north at ``place``, labelled, to anchor beside the wind's."""
    from matplotlib.offsetbox import DrawingArea, TextArea, VPacker
    from matplotlib.patches import FancyArrowPatch

    nx, ny = north_in_plane(grid, place)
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
