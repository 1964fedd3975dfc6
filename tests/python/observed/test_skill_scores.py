"""Forecasts scored against observations: the Liu-Weisberg skill of drifters, the fraction skill score and the
centroid distance of slicks, and persistence scored the same way."""

from __future__ import annotations

import numpy as np
import pyproj
import pytest

import pelagrin_spill as ps
from pelagrin_spill.observed.drifter_scores import Drifter, read_drifters, score_drifters
from pelagrin_spill.observed.skill_scores import (
    centroid,
    fraction_skill_score,
    liu_weisberg_skill,
    persistence_skill,
    window_fractions,
)

A = 6378137.0  # WGS 84's equatorial radius: along the equator a geodesic is this times the longitude in radians
GEOD = pyproj.Geod(ellps="WGS84")


def on_equator(km):
    """Longitudes of points ``km`` along the equator east of 0 E."""
    return np.degrees(np.asarray(km, dtype=np.float64) * 1000.0 / A)


# Worked by hand from the definition, s = sum d_i / sum l_i, skill = 1 - s when s <= 1, else 0:
# name: drifter (km along the equator at its fixes), forecast (same), skill, persistence's skill.
WORKED = {
    # l = 10, 20, 30 (sum 60); d = 3, 6, 9 (sum 18): s = 0.3. Persistence: d = l, s = 1.
    "a forecast that lags": ([0, 10, 20, 30], [0, 7, 14, 21], 0.7, 0.0),
    # l = 10, 20 (sum 30); d = 25, 50: s = 2.5 > 1.
    "a forecast going the other way": ([0, 10, 20], [0, -15, -30], 0.0, 0.0),
    # Out and back: l = 10, 20 (sum 30); forecast d = 10, 20 (it stays put, then overshoots 20 km west of the
    # start): s = 1. Persistence: d = 10, 0: s = 1/3.
    "a drifter that turns back": ([0, 10, 0], [0, 0, -20], 0.0, 2.0 / 3.0),
    # l = 5, 10, 15, 20 (sum 50); d = 1, 2, 1, 0.5 (sum 4.5): s = 0.09. Persistence: d = l.
    "a close forecast": ([0, 5, 10, 15, 20], [0, 4, 12, 14, 20.5], 0.91, 0.0),
}


@pytest.mark.parametrize("case", WORKED)
def test_liu_weisberg_skill_reproduces_worked_examples(case):
    drifter, forecast, skill, persistence = WORKED[case]
    lat = np.zeros(len(drifter))
    assert liu_weisberg_skill(on_equator(drifter), lat, on_equator(forecast), lat) == pytest.approx(skill, abs=1e-9)
    assert persistence_skill(on_equator(drifter), lat) == pytest.approx(persistence, abs=1e-9)


def test_identical_tracks_score_one_anywhere():
    lon, lat = np.array([-88.0, -87.9, -87.85, -87.6]), np.array([28.5, 28.6, 28.4, 28.45])
    assert liu_weisberg_skill(lon, lat, lon, lat) == 1.0


def test_a_drifter_that_never_moves_has_no_score():
    with pytest.raises(ValueError, match="did not move"):
        persistence_skill([1.0, 1.0], [2.0, 2.0])


def drifter_east(tmp_path, fixes=9):
    """A CSV of one drifter carried east by 0.3 m/s, a fix every 3 h: the path on the ellipsoid (pyproj's Geod
    forward in one-minute steps along the current's heading)."""
    lat, lon = [28.55], [-88.3]
    for _ in range(1, fixes):
        here_lon, here_lat = lon[-1], lat[-1]
        for _ in range(180):
            here_lon, here_lat, _ = GEOD.fwd(here_lon, here_lat, 90.0, 0.3 * 60.0)
        lon.append(here_lon)
        lat.append(here_lat)
    times = np.datetime64("2021-06-01T00:00", "s") + np.arange(fixes) * np.timedelta64(3, "h")
    path = tmp_path / "drifters.csv"
    path.write_text("id,time,lat,lon\n" + "".join(f"d1,{t},{la},{lo}\n" for t, la, lo in zip(times, lat, lon)))
    return path


def test_a_forecast_of_a_drifter_in_a_uniform_current_scores_near_one_and_persistence_zero(tmp_path):
    # The forecast, without diffusion, misses the drifter only by the integration error; persistence, on a
    # track this close to straight (due east, not quite a geodesic), scores 0.
    fixes = 9
    path = drifter_east(tmp_path, fixes)
    drifters = read_drifters(path)
    assert [d.id for d in drifters] == ["d1"] and drifters[0].time.size == fixes
    spill = ps.Spill(current=(0.3, 0.0), diffusivity=0.0, time_step="30min")
    (score,) = score_drifters(spill, drifters, particles=5)
    assert score.skill > 0.9999
    assert score.persistence == pytest.approx(0.0, abs=1e-6)
    # With diffusion the centroid wanders a little, and the skill stays high.
    (spread,) = score_drifters(ps.Spill(current=(0.3, 0.0), diffusivity=10.0), drifters, particles=200)
    assert 0.98 < spread.skill < 1.0


def test_the_command_scores_drifters(tmp_path, capfd):
    from pelagrin_cli.cli import main

    code = main(["score", "--drifters", str(drifter_east(tmp_path)), "--current", "0.3", "0", "--diffusivity", "0",
                 "--particles", "5"])
    out = capfd.readouterr().out
    assert code == 0
    assert "drifter d1: Liu-Weisberg skill 1.000 (persistence 0.000) over 9 fixes, 24 h" in out


def test_window_fractions_count_each_neighbourhood():
    field = np.zeros((5, 5), dtype=bool)
    field[2, 2] = True
    fractions = window_fractions(field, 3)
    assert fractions[1:4, 1:4].tolist() == [[1 / 9] * 3] * 3 and fractions.sum() == pytest.approx(1.0)
    with pytest.raises(ValueError, match="odd"):
        window_fractions(field, 2)


def test_fraction_skill_score_by_hand():
    # Two single cells side by side: no overlap cell by cell (FSS 0); over 3 x 3 windows, on a 3 x 4 field, each
    # field's fractions are 1/9 on the cells within a window of it: 9 and 9 cells sharing 6, so
    # MSE = 6 * (1/9)^2 / 12, MSE_ref = 2 * 9 * (1/9)^2 / 12, FSS = 1 - 6/18 = 2/3.
    forecast, observed = np.zeros((3, 4), dtype=bool), np.zeros((3, 4), dtype=bool)
    forecast[1, 1], observed[1, 2] = True, True
    assert fraction_skill_score(forecast, observed, 1) == 0.0
    assert fraction_skill_score(forecast, observed, 3) == pytest.approx(2.0 / 3.0)
    assert fraction_skill_score(forecast, forecast, 5) == 1.0


def test_the_centroid_of_two_equal_points_lies_half_way_along_the_geodesic():
    lon, lat = np.array([-88.0, -87.0]), np.array([28.0, 29.0])
    mid_lon, mid_lat = centroid(lon, lat, [1.0, 1.0])
    to_first, to_second = (GEOD.inv(mid_lon, mid_lat, lo, la)[2] for lo, la in zip(lon, lat))
    assert to_first == pytest.approx(to_second, rel=1e-3)


def test_a_forecast_slick_carried_by_the_current_beats_persistence(tmp_path, capfd):
    # A 20 km square seen at the start, carried 8.64 km east in 12 h by 0.2 m/s without diffusion; the slick
    # observed then is the square moved as far. The forecast lands on it to within the map's 2.8 km cells,
    # persistence misses it by the distance travelled.
    gpd = pytest.importorskip("geopandas")
    import shapely

    plane = "+proj=laea +lat_0=28.6 +lon_0=-88 +datum=WGS84"
    first = gpd.GeoDataFrame(geometry=[shapely.box(-10e3, -10e3, 10e3, 10e3)], crs=plane)
    moved = gpd.GeoDataFrame(geometry=[shapely.box(-1360.0, -10e3, 18640.0, 10e3)], crs=plane)
    first.to_crs("EPSG:4326").to_file(tmp_path / "first.geojson")
    moved.to_crs("EPSG:4326").to_file(tmp_path / "seen.geojson")
    spill = ps.Spill(current=(0.2, 0.0), diffusivity=0.0, duration="12h", particles=4999,
                     start="2021-06-01T00:00").with_outline(tmp_path / "first.geojson")
    ps.run(spill, tmp_path / "run")
    from pelagrin_cli.cli import main

    code = main(["score", "--run", str(tmp_path / "run"), "--observed", str(tmp_path / "seen.geojson"),
                 "--first", str(tmp_path / "first.geojson"), "--window", "1"])
    out = capfd.readouterr().out
    assert code == 0, out
    from pelagrin_spill.observed.skill_scores import score_slick

    score = score_slick(tmp_path / "run" / "run.nc", tmp_path / "seen.geojson", tmp_path / "first.geojson",
                        window=1)
    assert f"{score.fraction_skill:.3f} (persistence {score.fraction_skill_persistence:.3f})" in out  # both > 0
    assert score.fraction_skill > 0.9 > score.fraction_skill_persistence
    assert score.centroid_distance_m < 1400.0
    assert score.centroid_distance_persistence_m == pytest.approx(8640.0, abs=1400.0)


def test_drifters_from_a_cf_trajectory_file_read_as_from_the_csv(tmp_path):
    import xarray as xr

    from_csv = read_drifters(drifter_east(tmp_path, fixes=4))[0]
    # Two drifters along (trajectory, obs), the second with one fix fewer (a missing time and position).
    lat = np.array([from_csv.lat, [*from_csv.lat[:3], np.nan]])
    lon = np.array([from_csv.lon, [*from_csv.lon[:3], np.nan]])
    time = np.array([from_csv.time, [*from_csv.time[:3], np.datetime64("NaT", "ns")]], dtype="datetime64[ns]")
    xr.Dataset(
        {"lat": (("trajectory", "obs"), lat), "lon": (("trajectory", "obs"), lon),
         "time": (("trajectory", "obs"), time),
         "trajectory": ("trajectory", np.array(["a", "b"]), {"cf_role": "trajectory_id"})},
        attrs={"featureType": "trajectory"},
    ).to_netcdf(tmp_path / "drifters.nc")
    first, second = read_drifters(tmp_path / "drifters.nc")
    assert (first.id, second.id) == ("a", "b") and second.time.size == 3
    np.testing.assert_array_equal(first.time, from_csv.time)
    np.testing.assert_array_equal(first.lat, from_csv.lat)


@pytest.mark.parametrize(("words", "message"), [
    (["--run", "x"], "--observed"),
    (["--drifters", "no/such.csv"], "cannot read the drifters"),
])
def test_the_score_command_says_what_it_lacks(capfd, words, message):
    from pelagrin_cli.cli import main

    assert main(["score", *words]) == 2
    assert message in capfd.readouterr().err
