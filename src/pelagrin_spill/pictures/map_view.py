"""How a map is drawn: in cells, in latitude and longitude, or in its plane when it is projected.

In cells, cell (x, y) is the square [x, x+1) x [y, y+1). In degrees, the same
cell spans its longitude and latitude band, the axes carry degree ticks, a
kilometre is as long north-south as east-west (the aspect is set at the
map's middle latitude), and a scale bar and the wind's direction are drawn.
Sources are marked where their particles emerge: at a cell's centre in
cells (as the cell-unit pictures always showed them), at the spill point the
source stands for in degrees (the cell's south-west corner, within half a
cell of the point given with ``at``). A projected map is drawn in
kilometres on its plane, with a graticule, a scale bar and a north arrow
(``plane_view``).
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from collections.abc import Sequence
from typing import TYPE_CHECKING

import numpy as np
from matplotlib.artist import Artist
from matplotlib.axes import Axes
from matplotlib.offsetbox import AnchoredOffsetbox, DrawingArea, HPacker, TextArea, VPacker
from matplotlib.patches import FancyArrowPatch
from matplotlib.ticker import FuncFormatter
from mpl_toolkits.axes_grid1.anchored_artists import AnchoredSizeBar

from pelagrin_spill.maps.georef import Georeference, format_point
from pelagrin_spill.pictures import plane_view
from pelagrin_spill.pictures.focus import Corner
from pelagrin_spill.model.physical import Clock
from pelagrin_spill.maps.projected_grid import ProjectedGrid
from pelagrin_spill.model.units import wind_from_degrees

if TYPE_CHECKING:
    from pelagrin_spill.model.simulation import Scenario

# Where the wind's box and the scale bar stand unless they would hide oil or coast there.
DEFAULT_CORNERS: tuple[Corner, Corner] = ("lower right", "lower left")
SCALE_BAR_KM = (1, 2, 5, 10, 20, 50, 100, 200, 500, 1000)
ARROW_POINTS = 30.0  # length of the wind arrow on the page


@dataclass(frozen=True)
class Wind:
    """A uniform wind: components towards east and north (any unit), and its label."""

    east: float
    north: float
    label: str


def _degrees(hemispheres: str) -> FuncFormatter:
    positive, negative = hemispheres[0], hemispheres[1]

    def text(value: float, _position: float | None = None) -> str:
        hemisphere = "" if value == 0 else (positive if value > 0 else negative)
        return f"{abs(value):g}°{hemisphere}"

    return FuncFormatter(text)


def scale_bar_km(width_km: float) -> float:
    """The longest round length that takes at most a fifth of the map's width."""
    fitting = [km for km in SCALE_BAR_KM if km <= width_km / 5]
    return fitting[-1] if fitting else width_km / 5


@dataclass(frozen=True)
class MapView:
    cols: int
    rows: int
    georef: Georeference | ProjectedGrid | None = None
    clock: Clock | None = None
    wind: Wind | None = None

    @property
    def georeferenced(self) -> bool:
        """Whether the map has a place on Earth, drawn in degrees or in km on its plane."""
        return self.georef is not None

    def extent(self) -> tuple[float, float, float, float]:
        if self.georef is None:
            return 0.0, float(self.cols), 0.0, float(self.rows)
        if isinstance(self.georef, ProjectedGrid):
            return plane_view.extent_km(self.georef)
        box = self.georef.box
        return box.lon_min, box.lon_max, box.lat_min, box.lat_max

    def aspect(self) -> float:
        """Height on the page of one y unit over the width of one x unit (for ``imshow``)."""
        if self.georef is None or isinstance(self.georef, ProjectedGrid):
            return 1.0
        # A degree of longitude is shorter than one of latitude by the cosine of the latitude.
        return 1.0 / math.cos(math.radians(self.georef.mid_latitude))

    def height_over_width(self) -> float:
        """The map's height on the page over its width."""
        if self.georef is None or isinstance(self.georef, ProjectedGrid):
            return self.rows / self.cols
        return self.rows * self.georef.cell_height_m / (self.cols * self.georef.cell_width_m)

    def particle_points(self, positions: np.ndarray) -> np.ndarray:
        """(N, 2) plot coordinates of (2, N) simulator positions.

        Cell 0 holds positions down to -1 (cells are found by truncation
        toward zero) but is drawn from 0: its particles are kept inside it.
        """
        positions = np.asarray(positions, dtype=np.float64).reshape(2, -1)
        if self.georef is None:
            # Typed here: some NumPy releases' stubs give np.maximum's result as Any.
            inside: np.ndarray = np.maximum(positions, 0.0)
            return inside.T
        if isinstance(self.georef, ProjectedGrid):
            return plane_view.points_km(self.georef, np.maximum(positions, 0.0))
        return np.column_stack(self.georef.lonlat_of(positions))

    def lonlat_points(self, lonlat: np.ndarray) -> np.ndarray:
        """(N, 2) plot coordinates of (N, 2) points in degrees (an outline's corners), beyond the map too."""
        if isinstance(self.georef, ProjectedGrid):
            from pelagrin_spill.observed.releases import map_positions

            return plane_view.points_km(self.georef, map_positions(self.georef, lonlat[:, 1], lonlat[:, 0]))
        return np.asarray(lonlat, dtype=np.float64)

    def source_points(self, sources: np.ndarray) -> np.ndarray:
        """(N, 2) plot coordinates of (2, N) source cells."""
        sources = np.asarray(sources, dtype=np.float64).reshape(2, -1)
        if self.georef is None:
            # Named with its type: some NumPy releases' stubs give this as Any.
            centres: np.ndarray = (sources + 0.5).T
            return centres
        if isinstance(self.georef, ProjectedGrid):
            return plane_view.points_km(self.georef, sources)
        return np.column_stack(self.georef.lonlat_of(sources))

    def dress(self, axes: Axes) -> list[AnchoredOffsetbox]:
        """Axis labels, limits and aspect; in degrees also the ticks, the scale bar and the wind.

        Returns the boxes it stood in the map's corners (see ``boxes``), for the caller to move.
        """
        x0, x1, y0, y1 = self.extent()
        axes.set_xlim(x0, x1)
        axes.set_ylim(y0, y1)
        if self.georef is None:
            axes.set_xlabel("x (cells, west to east)")
            axes.set_ylabel("y (cells, south to north)")
            return []
        if isinstance(self.georef, ProjectedGrid):
            axes.set_xlabel(f"x (km) on the {self.georef.crs_name}")
            axes.set_ylabel("y (km)")
            axes.set_aspect(1.0)
            plane_view.draw_graticule(axes, self.georef)
        else:
            self._degree_ticks(axes)
        return self.boxes(axes)

    def _degree_ticks(self, axes: Axes) -> None:
        axes.set_xlabel("longitude")
        axes.set_ylabel("latitude")
        axes.xaxis.set_major_formatter(_degrees("EW"))
        axes.yaxis.set_major_formatter(_degrees("NS"))
        axes.set_aspect(self.aspect())

    def dress_zoom(self, axes: Axes, box: tuple[float, float, float, float]) -> None:
        """A panel on the cells ``box`` (x0, x1, y0, y1) of the map: its limits, ticks and a scale bar."""
        x0, x1, y0, y1 = self.extent()
        sx, sy = (x1 - x0) / self.cols, (y1 - y0) / self.rows
        axes.set_xlim(x0 + box[0] * sx, x0 + box[1] * sx)
        axes.set_ylim(y0 + box[2] * sy, y0 + box[3] * sy)
        if self.georef is None:
            axes.set_xlabel("x (cells)")
            return
        if isinstance(self.georef, ProjectedGrid):
            axes.set_xlabel("x (km)")
            axes.set_aspect(1.0)
        else:
            self._degree_ticks(axes)
            axes.set_ylabel("")
        width_km = (box[1] - box[0]) * self.cell_width_km()
        length_km = scale_bar_km(width_km)
        self._draw_scale_bar(axes, length_km, length_km / width_km * (box[1] - box[0]) * sx, "lower left")

    def cell_width_km(self) -> float:
        """The width of a cell on the ground (at the map's middle latitude in degrees), in km."""
        return 1.0 if self.georef is None else self.georef.cell_width_m / 1000.0

    def boxes(
        self, axes: Axes, corners: Sequence[Corner] = DEFAULT_CORNERS
    ) -> list[AnchoredOffsetbox]:
        """In degrees or on a plane: the wind's box (on a plane with the north arrow) in the first corner
        and the scale bar in the second; in cells, none."""
        if self.georef is None:
            return []
        wind_corner, bar_corner = corners
        drawn: list[AnchoredOffsetbox] = []
        children: list[Artist] = []
        if isinstance(self.georef, ProjectedGrid):
            grid = self.georef
            place = plane_view.place_of(wind_corner)
            children.append(plane_view.north_box(grid, place))
            if self.wind is not None:
                east, north = plane_view.on_plane(grid, self.wind.east, self.wind.north, place)
                children.append(_wind_box(Wind(east, north, self.wind.label)))
        elif self.wind is not None:
            children.append(_wind_box(self.wind))
        if children:
            packed = HPacker(children=children, align="bottom", pad=0, sep=6)
            anchored = AnchoredOffsetbox(loc=wind_corner, child=packed, pad=0.4, borderpad=0.6, frameon=True)
            anchored.patch.set_alpha(0.85)
            axes.add_artist(anchored)
            drawn.append(anchored)
        x0, x1, _, _ = self.extent()
        length_km = scale_bar_km(self.cols * self.cell_width_km())
        drawn.append(self._draw_scale_bar(axes, length_km, length_km / (self.cols * self.cell_width_km()) * (x1 - x0),
                                          bar_corner))
        return drawn

    @staticmethod
    def _draw_scale_bar(axes: Axes, length_km: float, length: float, corner: Corner) -> AnchoredSizeBar:
        bar = AnchoredSizeBar(
            axes.transData,
            length,
            f"{length_km:g} km",
            loc=corner,
            pad=0.4,
            borderpad=0.6,
            sep=3,
            frameon=True,
            size_vertical=0,
            fontproperties={"size": "small"},
        )
        bar.patch.set_alpha(0.85)
        axes.add_artist(bar)
        return bar

    def when(self, step: int) -> str:
        """A step as people read it: the model time when there is one."""
        if self.clock is None:
            return f"step {step}"
        moment = self.clock.times([step])[0].astype("datetime64[m]").item()
        return f"{moment:%Y-%m-%d %H:%M} UTC, {self.clock.hours(step):g} h after the start"


def cell_wind_label(wx: float, wy: float) -> str:
    """The wind of a run in the simulator's units: its speed in cells per time unit, which has no ground speed."""
    speed = math.hypot(wx, wy)
    return "calm" if speed == 0 else f"wind {speed:.3g} cells\nper time unit"


def _wind_box(wind: Wind) -> VPacker:
    """The wind's arrow on the page, (east, north) taken as the page's right and up, and its label."""
    speed = math.hypot(wind.east, wind.north)
    box = DrawingArea(ARROW_POINTS + 6, ARROW_POINTS + 6)
    if speed > 0:
        # The page has as many points per km east as north, so the arrow points true.
        half = ARROW_POINTS / 2
        ux, uy = wind.east / speed, wind.north / speed
        centre = (ARROW_POINTS + 6) / 2
        box.add_artist(
            FancyArrowPatch(
                (centre - ux * half, centre - uy * half),
                (centre + ux * half, centre + uy * half),
                arrowstyle="-|>",
                mutation_scale=12,
                color="black",
                linewidth=1.6,
            )
        )
    label = TextArea(wind.label, textprops={"size": "small"})
    return VPacker(children=[box, label], align="center", pad=0, sep=2)


def spill_places(view: MapView, sources: np.ndarray) -> str:
    """Where the spill is, for a title: its points in degrees, or how many sources there are."""
    count = np.asarray(sources).reshape(2, -1).shape[1]
    if view.georef is None or count == 0 or count > 2:
        return f"{count} source{'' if count == 1 else 's'}"
    lon, lat = view.georef.lonlat_of(np.asarray(sources, dtype=np.float64).reshape(2, -1))
    return "spill at " + " and ".join(format_point(b, a, 2) for a, b in zip(lon, lat))


def view_of(scenario: Scenario, drawn_wind: np.ndarray | None = None) -> MapView:
    """The view of a scenario's map.

    The wind arrow shows a uniform wind: the one given in m/s, or in a run in
    the simulator's units the wind it used (``drawn_wind``, cells per time
    unit, turned into ground directions with the cell sizes). Winds read from
    files change in time and space and get no arrow.
    """
    cols, rows = scenario.grid.shape
    georef = scenario.georeference
    wind = None
    if georef is not None and "forcing_winds" not in scenario.describe():
        if scenario.physical is not None:
            east, north = scenario.physical.wind
            speed = math.hypot(east, north)
            label = "calm" if speed == 0 else f"wind {speed:g} m/s\nfrom {wind_from_degrees(east, north):.0f}°"
            wind = Wind(east, north, label)
        elif drawn_wind is not None:
            east, north = (float(drawn_wind[0]) * georef.cell_width_m, float(drawn_wind[1]) * georef.cell_height_m)
            if isinstance(georef, ProjectedGrid):
                east, north = plane_view.on_ground(georef, east, north)
            wind = Wind(east, north, cell_wind_label(float(drawn_wind[0]), float(drawn_wind[1])))
    return MapView(cols, rows, georef, scenario.clock, wind)
