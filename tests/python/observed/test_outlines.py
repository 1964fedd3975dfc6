"""Oil seeded over an outline of a slick: the same ground whatever the CRS or file, every particle inside and on
the sea, spread evenly or by thickness, the amount the area times the thickness, and oil seen old starting old."""

from __future__ import annotations

import numpy as np
import pytest

pytest.importorskip("geopandas")
import geopandas as gpd  # noqa: E402
import pyproj  # noqa: E402
import shapely  # noqa: E402

import pelagrin_spill as ps  # noqa: E402
from pelagrin_spill.errors import PelagrinError  # noqa: E402
from pelagrin_spill.observed.outlines import (  # noqa: E402
    BONN_AGREEMENT_CODES,
    bonn_code_thickness,
    polygon_thicknesses,
    read_outline,
    seed_outline,
)

# Off the Mississippi delta, on the sea of the default map: a rectangle of about 9.8 x 11.1 km.
BOX = "POLYGON((-88 28.5, -87.9 28.5, -87.9 28.6, -88 28.6, -88 28.5))"
UTM = "EPSG:32616"
GEOD = pyproj.Geod(ellps="WGS84")


def ground_area(geometry_lonlat):
    """The area on the ellipsoid, m^2, independent of any plane."""
    return abs(GEOD.geometry_area_perimeter(geometry_lonlat)[0])


def densified(wkt):
    # Edges bent as the reprojection bends them, so that the outline in UTM is the same line on the ground.
    return shapely.segmentize(shapely.from_wkt(wkt), 0.001)


def test_an_outline_in_degrees_and_in_utm_seeds_the_same_ground():
    lonlat = read_outline(densified(BOX))
    utm = lonlat.to_crs(UTM)
    seeded = [seed_outline(frame, 4000, polygon_thicknesses(frame, 1e-4), seed=3) for frame in (lonlat, utm)]
    expected = ground_area(lonlat.geometry[0])
    for seed in seeded:
        assert seed.area_m2 == pytest.approx(expected, rel=1e-5)
        assert seed.volume_m3 == pytest.approx(expected * 1e-4, rel=1e-5)
        assert np.all(shapely.contains_xy(lonlat.geometry[0], seed.lon, seed.lat))
    # Drawn from the same seed on (almost) the same plane: the same points to well under a metre.
    distance = GEOD.inv(seeded[0].lon, seeded[0].lat, seeded[1].lon, seeded[1].lat)[2]
    assert np.max(distance) < 1.0


def test_particles_spread_evenly_over_the_ground():
    # The box cut into 4 x 4 cells of equal ground area (equal steps in UTM): counts agree with a uniform
    # density within sampling error, a chi-square below 37.7 (15 degrees of freedom, p = 0.001).
    west, south, east, north = 400000.0, 3150000.0, 412000.0, 3162000.0
    frame = gpd.GeoDataFrame(geometry=[shapely.box(west, south, east, north)], crs=UTM)
    seed = seed_outline(frame, 8000, seed=5)
    x, y = pyproj.Transformer.from_crs("EPSG:4326", UTM, always_xy=True).transform(seed.lon, seed.lat)
    counts, _, _ = np.histogram2d(x, y, bins=4, range=[[west, east], [south, north]])
    assert counts.sum() == 8000
    chi_square = float(((counts - 500.0) ** 2 / 500.0).sum())
    assert chi_square < 37.7
    assert seed.volume_m3 is None and seed.area_m2 == pytest.approx(144e6, rel=1e-3)


def test_appearance_codes_set_the_amount_and_where_the_particles_go():
    # Three patches of different appearance: the particles follow area x thickness, patch by patch.
    patches = [shapely.box(-88.0, 28.5, -87.95, 28.55), shapely.box(-87.9, 28.5, -87.8, 28.6),
               shapely.box(-87.7, 28.5, -87.69, 28.51)]
    frame = gpd.GeoDataFrame({"bac": [2, 4, 5]}, geometry=patches, crs="EPSG:4326")
    thicknesses = polygon_thicknesses(frame, bonn_code="bac")
    np.testing.assert_array_equal(thicknesses, [0.30e-6, 50e-6, 200e-6])
    seed = seed_outline(frame, 10000, thicknesses, seed=1)
    areas = np.array([ground_area(patch) for patch in patches])
    assert seed.volume_m3 == pytest.approx(float(areas @ thicknesses), rel=1e-5)
    inside = np.array([shapely.contains_xy(patch, seed.lon, seed.lat).sum() for patch in patches])
    assert inside.sum() == 10000
    np.testing.assert_allclose(inside, 10000 * areas * thicknesses / (areas @ thicknesses), atol=1.0)


@pytest.mark.parametrize(("code", "bound", "metres"), [(1, "lower", 0.04e-6), (1, "upper", 0.3e-6),
                                                      (3, "upper", 50e-6), (4, "lower", 50e-6), (5, "lower", 200e-6)])
def test_appearance_code_thicknesses(code, bound, metres):
    assert bonn_code_thickness(code, bound) == metres


@pytest.mark.parametrize("bad", [(5, "upper"), (0, "lower"), (6, "lower"), (2.5, "lower"), (3, "middle")])
def test_appearance_codes_and_bounds_outside_the_table_are_refused(bad):
    with pytest.raises(PelagrinError):
        bonn_code_thickness(*bad)


def test_the_code_table_is_contiguous():
    bounds = [BONN_AGREEMENT_CODES[code][1:] for code in sorted(BONN_AGREEMENT_CODES)]
    assert all(upper == following[0] for (_, upper), following in zip(bounds, bounds[1:]))


@pytest.mark.parametrize("kind", ["GeoJSON", "ESRI Shapefile", "GPKG", "wkt"])
def test_every_format_reads_the_same_outline(tmp_path, kind):
    frame = gpd.GeoDataFrame({"thick_m": [2e-5]}, geometry=[shapely.from_wkt(BOX)], crs="EPSG:4326").to_crs(UTM)
    if kind == "wkt":
        source = frame.geometry[0].wkt
        read = read_outline(source, crs=UTM)
    else:
        path = tmp_path / f"slick.{ {'GeoJSON': 'geojson', 'ESRI Shapefile': 'shp', 'GPKG': 'gpkg'}[kind] }"
        frame.to_file(path, driver=kind)
        read = read_outline(path)
    thickness = 2e-5 if kind == "wkt" else "thick_m"
    seed = seed_outline(read, 100, polygon_thicknesses(read, thickness))
    assert seed.volume_m3 == pytest.approx(2e-5 * frame.to_crs("+proj=cea").area[0], rel=1e-3)


@pytest.mark.parametrize(("source", "options", "message"), [
    ("LINESTRING(0 0, 1 1)", {}, "polygons"),
    ("POLYGON((0 0", {}, "WKT"),
    ("no/such/outline.geojson", {}, "cannot read"),
    (BOX, {"thickness": "depth"}, "no attribute 'depth'"),
    (BOX, {"thickness": 1e-4, "bonn_code": "bac"}, "not both"),
    (BOX, {"thickness": -1.0}, "above 0"),
])
def test_outlines_that_cannot_seed_oil_are_refused(source, options, message):
    with pytest.raises(PelagrinError, match=message):
        polygon_thicknesses(read_outline(source), **options)


def test_a_run_seeded_over_a_coastal_outline_starts_every_particle_inside_it_and_on_the_sea():
    # The box runs over the Mississippi delta's land: the particles fill its sea part only, and carry
    # the whole outline's amount between them.
    coastal = shapely.box(-89.45, 29.05, -89.05, 29.35)
    scenario = ps.Spill(steps=1, particles=1999).with_outline(coastal, thickness="0.05mm").scenario()
    release = scenario.release
    lon, lat = scenario.georeference.lonlat_of(release.points)
    assert release.particles == 2000 and np.all(release.release_steps == 0)
    assert np.all(shapely.contains_xy(coastal, lon, lat))
    cells = np.floor(release.points).astype(int)
    assert np.all(scenario.grid[cells[0], cells[1]] == 1)
    land_x, land_y = np.nonzero(scenario.grid == 0)
    land_lon, land_lat = scenario.georeference.lonlat_of(np.array([land_x + 0.5, land_y + 0.5]))
    assert shapely.contains_xy(coastal, land_lon, land_lat).sum() > 10
    record = scenario.describe()
    assert record["oil_per_particle_m3"] * 2000 == pytest.approx(5e-5 * ground_area(coastal), rel=1e-5)


def test_oil_seen_ten_hours_old_weathers_on_as_ten_hour_old_oil():
    # In calm air only evaporation acts, and its share follows the oil's age (Fingas's equations): oil seen
    # ten hours after the spill keeps (1 - E(12 h)) / (1 - E(10 h)) of itself over the next two hours, E from a
    # fresh spill of the same oil in the same sea.
    common = dict(time_step="30min", diffusivity=0.0, particles=99)
    fresh = ps.run(ps.Spill(at=[(28.55, -87.95)], duration="12h", **common).with_oil("brent", 100.0))
    evaporated = fresh.oil_evaporated / fresh.oil_released
    e10, e12 = float(evaporated.sel(step=20)), float(evaporated.sel(step=24))
    seen = ps.Spill(duration="2h", **common).with_outline(BOX, age="10h").with_oil("brent", 100.0)
    aged = ps.run(seen)
    kept = float((aged.oil_afloat / aged.oil_released)[-1])
    assert e12 > e10 > 0.1
    assert kept == pytest.approx((1.0 - e12) / (1.0 - e10), rel=1e-9)


def test_the_command_runs_an_outline_with_appearance_codes(tmp_path, capfd):
    from pelagrin_cli.cli import main

    patches = [shapely.box(-88.0, 28.5, -87.95, 28.55), shapely.box(-87.9, 28.5, -87.8, 28.6)]
    gpd.GeoDataFrame({"bac": [5, 3]}, geometry=patches, crs="EPSG:4326").to_file(tmp_path / "slick.gpkg")
    code = main(["run", "--outline", str(tmp_path / "slick.gpkg"), "--outline-bonn-code", "bac", "--outline-age",
                 "6h", "--oil", "brent", "--duration", "2h", "--quiet", "--out", str(tmp_path / "out")])
    out = capfd.readouterr().out
    assert code == 0, out
    volume = sum(ground_area(patch) * thickness for patch, thickness in zip(patches, (200e-6, 5e-6)))
    assert f"{volume:g} m3, water at" in out
    # The picture draws the outline the oil was seen in; a run from a point there draws none.
    code = main(["run", "--spill", "28.55", "-87.9", "--oil", "brent", "--volume", "10", "--duration", "2h", "--quiet",
                 "--out", str(tmp_path / "point")])
    assert code == 0, capfd.readouterr().out
    drawn = [_outline_pixels(tmp_path / folder / "density.png") for folder in ("out", "point")]
    assert drawn[0] > 100 and drawn[1] == 0, drawn


def _outline_pixels(path) -> int:
    from PIL import Image

    from pelagrin_spill.pictures.run_pictures import OUTLINE_COLOUR

    rgb = np.asarray(Image.open(path).convert("RGB"))
    wanted = np.array([int(OUTLINE_COLOUR[i : i + 2], 16) for i in (1, 3, 5)])
    return int(np.all(rgb == wanted, axis=-1).sum())
