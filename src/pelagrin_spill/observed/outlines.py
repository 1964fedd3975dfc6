"""Oil seeded over an outline drawn of a slick: read, reprojected, sampled, and its amount from area x thickness.

An outline comes from an overflight or a satellite image as polygons or
multipolygons in a GeoJSON file, a shapefile, a GeoPackage (any file pyogrio
reads) or WKT text. Particles are spread over it on the ground: the outline
is reprojected to a Lambert azimuthal equal-area plane centred on it, where
areas are true areas and a uniform draw is uniform on the sea itself, so an
outline given in degrees and the same outline given in a UTM zone seed the
same area. Each particle carries the same amount of oil, so with a thickness
per polygon the particles fall on the polygons in proportion to area x
thickness, and within a polygon uniformly.

The thickness of a polygon is a number in metres, an attribute in metres, or
the Bonn Agreement Oil Appearance Code of the polygon (an attribute 1 to 5),
whose classes are ranges of thickness (Bonn Agreement Aerial Operations
Handbook, 2016, part 3 annex A):

====  ==============================  ===================
code  appearance                      thickness
====  ==============================  ===================
1     sheen (silvery/grey)            0.04 to 0.30 um
2     rainbow                         0.30 to 5.0 um
3     metallic                        5.0 to 50 um
4     discontinuous true oil colour   50 to 200 um
5     continuous true oil colour      more than 200 um
====  ==============================  ===================

Polygons are the areas of their own appearance, as an overflight's map
draws them: where two overlap, both count their oil.

The Agreement estimates a slick's least and greatest volume from the ranges'
lower and upper ends; the lower end is the default here (the least oil the
sighting shows for sure), the upper one on request, and code 5 has none.

Particles that would start in a land cell of the map are drawn again, so an
outline that runs over the coast puts all its oil on the sea part; the amount
stays the outline's area x thickness, as it was seen.

geopandas, shapely and pyogrio come with the extra ``outlines``.
"""

from __future__ import annotations

import os
import re
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

import numpy as np

from pelagrin_spill.errors import USAGE, PelagrinError
from pelagrin_spill.model.placed_release import whole_shares
from pelagrin_spill._extras import require_extra

# Bonn Agreement Oil Appearance Code: (appearance, lower thickness m, upper thickness m or None).
BONN_AGREEMENT_CODES: dict[int, tuple[str, float, float | None]] = {
    1: ("sheen (silvery/grey)", 0.04e-6, 0.30e-6),
    2: ("rainbow", 0.30e-6, 5.0e-6),
    3: ("metallic", 5.0e-6, 50e-6),
    4: ("discontinuous true oil colour", 50e-6, 200e-6),
    5: ("continuous true oil colour", 200e-6, None),
}
_WKT_START = re.compile(r"\s*[A-Za-z]+\s*(?:ZM|Z|M)?\s*(?:\(|EMPTY\b)", re.IGNORECASE)
_DRAWS_PER_ROUND = 4096
_SEGMENTS_PER_EXTENT = 500
# The plane's box of a densified polygon may miss the true edge's bulge between its vertices by a hair.
_BOX_MARGIN = 1e-3
_MAX_ROUNDS = 1000


def bonn_code_thickness(code: int, bound: str = "lower") -> float:
    """The thickness (m) of Bonn Agreement appearance code ``code`` at the ``bound`` ("lower" or "upper") of its range."""
    if int(code) != code or int(code) not in BONN_AGREEMENT_CODES:
        raise PelagrinError(f"{code!r} is not a Bonn Agreement appearance code (1 to 5)", USAGE)
    name, lower, upper = BONN_AGREEMENT_CODES[int(code)]
    if bound == "lower":
        return lower
    if bound != "upper":
        raise PelagrinError(f"the bound of a code's range is 'lower' or 'upper', not {bound!r}", USAGE)
    if upper is None:
        raise PelagrinError(f"code {int(code)} ({name}) has no upper thickness: use the lower bound", USAGE)
    return upper


def read_outline(source: Any, crs: Any = None, layer: str | None = None) -> Any:
    """The outline as a GeoDataFrame of polygons: a file pyogrio reads, WKT text, shapely geometries or a GeoDataFrame.

    ``crs`` is the CRS of WKT or of a file that names none; without one such an outline is taken to be in
    longitude and latitude (EPSG:4326). A file's own CRS wins over ``crs``.
    """
    require_extra("geopandas", "outlines")
    import geopandas as gpd
    import shapely

    if isinstance(source, gpd.GeoDataFrame):
        frame = source
    elif isinstance(source, gpd.GeoSeries):
        frame = gpd.GeoDataFrame(geometry=source)
    elif isinstance(source, shapely.Geometry):
        frame = gpd.GeoDataFrame(geometry=[source])
    elif isinstance(source, os.PathLike) or (isinstance(source, str) and not _looks_like_wkt(source)):
        try:
            frame = gpd.read_file(os.fspath(source), layer=layer, engine="pyogrio")
        except Exception as error:  # pyogrio's errors for missing or unreadable files share no base
            raise PelagrinError(f"cannot read the outline {os.fspath(source)}: {error}", USAGE) from None
    else:
        try:
            frame = gpd.GeoDataFrame(geometry=[shapely.from_wkt(source)])
        except shapely.errors.GEOSException as error:
            raise PelagrinError(f"the outline is not valid WKT: {error}", USAGE) from None
    if frame.crs is None:
        frame = frame.set_crs(crs if crs is not None else "EPSG:4326")
    west, south, east, north = frame.total_bounds
    if frame.crs.is_geographic and not (-180.0 <= west and east <= 360.0 and -90.0 <= south and north <= 90.0):
        raise PelagrinError("the outline's coordinates are not degrees, though its CRS says so: "
                            "give the CRS they are in", USAGE)
    kinds = set(frame.geometry.geom_type)
    if not frame.shape[0] or not kinds <= {"Polygon", "MultiPolygon"}:
        raise PelagrinError(f"an outline holds polygons or multipolygons, not {sorted(kinds) or 'nothing'}", USAGE)
    return frame


def outline_rings(frame: Any) -> tuple[np.ndarray, ...]:
    """The outer rings of an outline's polygons, each (N, 2) longitude and latitude in degrees, to draw it."""
    rings = []
    for geometry in frame.to_crs("EPSG:4326").geometry:
        for polygon in getattr(geometry, "geoms", [geometry]):
            rings.append(np.asarray(polygon.exterior.coords)[:, :2])
    return tuple(rings)


def _looks_like_wkt(text: str) -> bool:
    """A geometry's name then its coordinates or EMPTY, as WKT starts; a file's name does not."""
    return _WKT_START.match(text) is not None


@dataclass(frozen=True)
class OutlineSeed:
    """Particles spread over an outline: their longitudes and latitudes, the outline's area and oil.

    ``volume_m3`` is area x thickness summed over the polygons (None when no thickness was given, so that
    the run's own amount holds); ``age_s`` the oil's age when it was seen.
    """

    lon: np.ndarray
    lat: np.ndarray
    area_m2: float
    volume_m3: float | None
    age_s: float = 0.0

    @property
    def mean_thickness_m(self) -> float | None:
        return None if self.volume_m3 is None else self.volume_m3 / self.area_m2


def polygon_thicknesses(frame: Any, thickness: float | str | None = None, bonn_code: str | None = None,
                        bound: str = "lower") -> np.ndarray | None:
    """Each polygon's thickness (m): a number for all, an attribute in metres, or from an appearance-code attribute."""
    if thickness is not None and bonn_code is not None:
        raise PelagrinError("give the outline's thickness or its Bonn Agreement code, not both", USAGE)
    if bonn_code is not None:
        codes = _column(frame, bonn_code)
        return np.array([bonn_code_thickness(code, bound) for code in codes], dtype=np.float64)
    if thickness is None:
        return None
    values = (np.full(frame.shape[0], float(thickness)) if not isinstance(thickness, str)
              else np.asarray(_column(frame, thickness), dtype=np.float64))
    if not np.all(np.isfinite(values) & (values > 0.0)):
        raise PelagrinError("the outline's thicknesses must be numbers of metres above 0", USAGE)
    return values


def _column(frame: Any, name: str) -> Any:
    if name not in frame.columns:
        have = ", ".join(str(column) for column in frame.columns if column != frame.geometry.name) or "none"
        raise PelagrinError(f"the outline has no attribute {name!r} (its attributes: {have})", USAGE)
    return frame[name].to_numpy()


def equal_area_crs(frame: Any) -> str:
    """A Lambert azimuthal equal-area plane centred on the outline."""
    west, south, east, north = frame.to_crs("EPSG:4326").total_bounds
    return f"+proj=laea +lat_0={(south + north) / 2:.6f} +lon_0={(west + east) / 2:.6f} +datum=WGS84 +units=m"


def seed_outline(
    frame: Any,
    particles: int,
    thicknesses: np.ndarray | None = None,
    seed: int = 0,
    keep: Callable[[np.ndarray, np.ndarray], np.ndarray] | None = None,
    age_s: float = 0.0,
) -> OutlineSeed:
    """``particles`` spread over the outline ``frame``, uniformly or in proportion to ``thicknesses`` (m, per polygon).

    ``keep(lon, lat)`` says which drawn points may stay (the map's sea); the others are drawn again. Points are
    drawn on the equal-area plane and tested against the polygons in their own CRS, so that an edge straight
    in that CRS (a parallel, in degrees) bounds the particles exactly.
    """
    import pyproj
    import shapely

    west, south, east, north = frame.total_bounds
    # Edges cut short enough that the equal-area plane holds them as the outline's CRS draws them.
    dense = frame.geometry.segmentize(max(east - west, north - south) / _SEGMENTS_PER_EXTENT)
    plane_crs = equal_area_crs(frame)
    plane = dense.to_crs(plane_crs)
    areas = plane.area.to_numpy(dtype=np.float64)
    weights = areas if thicknesses is None else areas * thicknesses
    counts = whole_shares(weights, particles)
    to_own = pyproj.Transformer.from_crs(plane_crs, frame.crs, always_xy=True)
    to_lonlat = pyproj.Transformer.from_crs(plane_crs, "EPSG:4326", always_xy=True)
    rng = np.random.default_rng(seed)

    def accepted(geometry: Any) -> Callable[[np.ndarray, np.ndarray], np.ndarray]:
        def test(x: np.ndarray, y: np.ndarray) -> np.ndarray:
            inside = np.asarray(shapely.contains_xy(geometry, *to_own.transform(x, y)), dtype=bool)
            if keep is not None and inside.any():
                inside[inside] = keep(*to_lonlat.transform(x[inside], y[inside]))
            return inside

        return test

    xs, ys = [], []
    for geometry, drawn_on, count in zip(frame.geometry, plane, counts):
        x, y = _drawn_inside(drawn_on.bounds, int(count), rng, accepted(geometry))
        xs.append(x)
        ys.append(y)
    lon, lat = to_lonlat.transform(np.concatenate(xs), np.concatenate(ys))
    volume = None if thicknesses is None else float(np.sum(areas * thicknesses))
    return OutlineSeed(lon=np.asarray(lon, dtype=np.float64), lat=np.asarray(lat, dtype=np.float64),
                       area_m2=float(areas.sum()), volume_m3=volume, age_s=float(age_s))


def _drawn_inside(bounds: tuple[float, float, float, float], count: int, rng: np.random.Generator,
                  accepted: Callable[[np.ndarray, np.ndarray], np.ndarray]) -> tuple[np.ndarray, np.ndarray]:
    """``count`` points drawn uniformly from ``bounds`` (widened a little) that ``accepted`` lets through."""
    west, south, east, north = bounds
    margin = _BOX_MARGIN * max(east - west, north - south)
    found_x, found_y, found = [], [], 0
    for _ in range(_MAX_ROUNDS):
        if found >= count:
            break
        x = rng.uniform(west - margin, east + margin, _DRAWS_PER_ROUND)
        y = rng.uniform(south - margin, north + margin, _DRAWS_PER_ROUND)
        inside = accepted(x, y)
        found_x.append(x[inside])
        found_y.append(y[inside])
        found += int(inside.sum())
    if found < count:
        raise PelagrinError("the outline lies (almost) wholly on land or off the map: no sea to put its oil on",
                            USAGE)
    return np.concatenate(found_x)[:count], np.concatenate(found_y)[:count]
