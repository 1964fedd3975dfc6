"""How good a forecast was against what was observed, and beside it how good persistence was.

Drifters: the Liu-Weisberg skill score (Liu and Weisberg 2011, J. Geophys.
Res. 116, C09013). At the times t_1 ... t_N of a drifter's fixes after its
first, with d_i the distance between the forecast and the drifter at t_i and
l_i the length of the drifter's track from its first fix to t_i, the
normalised cumulative Lagrangian separation is s = sum d_i / sum l_i, and the
skill is 1 - s / n when s <= n, else 0; n = 1, the tolerance the authors use,
makes a forecast that misses by as much as the drifter travelled worth
nothing. Distances are geodesics on the WGS 84 ellipsoid.

Slicks: the fraction skill score (Roberts and Lean 2008, Mon. Wea. Rev. 136,
78-97) of the cells a forecast oils against the cells an observed outline
covers, over square windows of cells, FSS = 1 - MSE / MSE_ref, with MSE the
mean squared difference of the two fields of window fractions and MSE_ref
the sum of their mean squares (1 is perfect, 0 no overlap at that scale);
and the distance between the two slicks' centroids.

Persistence, the forecast that the oil stays where it was last seen, is
scored the same way: a drifter that stays at its first fix, a slick that
stays in its first outline.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np
import pyproj

GEOD = pyproj.Geod(ellps="WGS84")
TOLERANCE = 1.0  # Liu and Weisberg's n


def _distances_m(lon1: Any, lat1: Any, lon2: Any, lat2: Any) -> np.ndarray:
    return np.asarray(GEOD.inv(lon1, lat1, lon2, lat2)[2], dtype=np.float64)


def liu_weisberg_skill(observed_lon: Any, observed_lat: Any, forecast_lon: Any, forecast_lat: Any,
                       tolerance: float = TOLERANCE) -> float:
    """The Liu-Weisberg skill of a forecast track against a drifter's, both at the drifter's fixes (first included)."""
    lon, lat = np.asarray(observed_lon, dtype=np.float64), np.asarray(observed_lat, dtype=np.float64)
    f_lon, f_lat = np.asarray(forecast_lon, dtype=np.float64), np.asarray(forecast_lat, dtype=np.float64)
    if lon.shape != f_lon.shape or lon.size < 2:
        raise ValueError("the drifter and the forecast need the same fixes, two or more")
    separation = _distances_m(lon[1:], lat[1:], f_lon[1:], f_lat[1:])
    travelled = np.cumsum(_distances_m(lon[:-1], lat[:-1], lon[1:], lat[1:]))
    if travelled.sum() == 0.0:
        raise ValueError("the drifter did not move: its skill score is not defined")
    s = float(separation.sum() / travelled.sum())
    return 1.0 - s / tolerance if s <= tolerance else 0.0


def persistence_skill(observed_lon: Any, observed_lat: Any, tolerance: float = TOLERANCE) -> float:
    """The Liu-Weisberg skill of the forecast that the drifter stays at its first fix."""
    lon, lat = np.asarray(observed_lon, dtype=np.float64), np.asarray(observed_lat, dtype=np.float64)
    return liu_weisberg_skill(lon, lat, np.full_like(lon, lon[0]), np.full_like(lat, lat[0]), tolerance)


def window_fractions(field: np.ndarray, window: int) -> np.ndarray:
    """The share of each cell's ``window`` x ``window`` neighbourhood (odd, centred; zero outside) that is set."""
    if window < 1 or window % 2 == 0:
        raise ValueError(f"the window must be an odd number of cells, not {window}")
    half = window // 2
    padded = np.pad(np.asarray(field, dtype=np.float64), half)
    summed = padded.cumsum(0).cumsum(1)
    summed = np.pad(summed, ((1, 0), (1, 0)))
    rows, cols = field.shape
    total = (summed[window:window + rows, window:window + cols] - summed[:rows, window:window + cols]
             - summed[window:window + rows, :cols] + summed[:rows, :cols])
    fractions: np.ndarray = total / (window * window)
    return fractions


def fraction_skill_score(forecast: np.ndarray, observed: np.ndarray, window: int = 1) -> float:
    """Roberts and Lean's fraction skill score of two boolean fields on the same cells, over ``window`` cells."""
    f, o = window_fractions(forecast, window), window_fractions(observed, window)
    reference = float(np.mean(f**2) + np.mean(o**2))
    if reference == 0.0:
        raise ValueError("neither field holds oil: the fraction skill score is not defined")
    return 1.0 - float(np.mean((f - o) ** 2)) / reference


def centroid(lon: Any, lat: Any, weights: Any) -> tuple[float, float]:
    """The weighted centroid (lon, lat) of points, averaged on a plane centred on them (equal-area)."""
    lon, lat, weights = (np.asarray(value, dtype=np.float64).ravel() for value in (lon, lat, weights))
    if not weights.sum() > 0:
        raise ValueError("no oil to take a centroid of")
    lon0, lat0 = float(np.average(lon, weights=weights)), float(np.average(lat, weights=weights))
    plane = pyproj.Transformer.from_crs(
        "EPSG:4326", f"+proj=laea +lat_0={lat0} +lon_0={lon0} +datum=WGS84 +units=m", always_xy=True
    )
    x, y = plane.transform(lon, lat)
    mid_lon, mid_lat = plane.transform(np.average(x, weights=weights), np.average(y, weights=weights),
                                       direction="INVERSE")
    return float(mid_lon), float(mid_lat)


@dataclass(frozen=True)
class SlickScore:
    """A forecast slick against an observed outline, and persistence's scores beside its own."""

    time: Any
    window: int
    fraction_skill: float
    fraction_skill_persistence: float
    centroid_distance_m: float
    centroid_distance_persistence_m: float

    def lines(self) -> list[str]:
        return [
            f"fraction skill score ({self.window} x {self.window} cells): {_shown(self.fraction_skill)} "
            f"(persistence {_shown(self.fraction_skill_persistence)})",
            f"centroid distance:   {self.centroid_distance_m / 1000:.2f} km "
            f"(persistence {self.centroid_distance_persistence_m / 1000:.2f} km)",
        ]


def _shown(score: float) -> str:
    """Three decimals, without the minus sign of a rounding error's -0.000."""
    return f"{round(score, 3) + 0.0:.3f}"


def cells_inside(outline: Any, lon: np.ndarray, lat: np.ndarray) -> np.ndarray:
    """Which cells (centres at ``lon``, ``lat``) lie inside the outline (a GeoDataFrame of polygons)."""
    import shapely

    union = outline.to_crs("EPSG:4326").geometry.union_all()
    inside: np.ndarray = shapely.contains_xy(union, lon, lat)
    return inside


def score_slick(run: Any, observed: Any, first: Any, time: Any = None, window: int = 3) -> SlickScore:
    """Scores the run's oil at ``time`` (its last stored time by default) against the ``observed`` outline.

    ``run`` is a run's Dataset (or run.nc's path); ``observed`` and ``first``, the outline last seen before the
    forecast (persistence's forecast), are outlines as :func:`pelagrin_spill.observed.outlines.read_outline` reads them.
    The forecast oils the cells that hold particles at the stored time nearest ``time``.
    """
    import xarray as xr

    from pelagrin_spill.observed.outlines import read_outline

    dataset = run if isinstance(run, xr.Dataset) else xr.open_dataset(run)
    at = dataset.isel(time=-1) if time is None else dataset.sel(time=np.datetime64(time, "ns"), method="nearest")
    lon_grid, lat_grid = xr.broadcast(dataset["lon"], dataset["lat"])
    lon = np.asarray(lon_grid.transpose(*at.particle_count.dims).values)
    lat = np.asarray(lat_grid.transpose(*at.particle_count.dims).values)
    counts = at.particle_count.values.astype(np.float64)
    seen = cells_inside(read_outline(observed), lon, lat)
    before = cells_inside(read_outline(first), lon, lat)
    forecast = counts > 0
    seen_centre = centroid(lon, lat, seen)
    forecast_centre, before_centre = centroid(lon, lat, counts), centroid(lon, lat, before)
    return SlickScore(
        time=at.time.values,
        window=window,
        fraction_skill=fraction_skill_score(forecast, seen, window),
        fraction_skill_persistence=fraction_skill_score(before, seen, window),
        centroid_distance_m=float(_distances_m(*forecast_centre, *seen_centre)),
        centroid_distance_persistence_m=float(_distances_m(*before_centre, *seen_centre)),
    )
