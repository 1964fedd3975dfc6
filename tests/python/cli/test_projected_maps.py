"""``pelagrin map`` on a projected plane: date line, pole, a named CRS, the file's georeference, refusals,
and the warning that latitude-longitude maps with uneven cells get in physical runs."""

from __future__ import annotations

import numpy as np
import pelagrin
import pyproj
import pytest

from pelagrin_cli.errors import USAGE
from pelagrin_spill.maps.georef import BoundingBox, Georeference
from pelagrin_spill.io.map_file import LAND, SEA, write_map
from pelagrin_spill.maps.spill_map import load_map
from pelagrin_spill.maps.projected_grid import ProjectedGrid


def _made(pelagrin_cmd, path, *args):
    result = pelagrin_cmd("map", *map(str, args), "-o", path)
    assert result.code == 0, result.err
    loaded = load_map(path)
    assert isinstance(loaded.georeference, ProjectedGrid)
    return loaded.georeference, loaded.grid


def _cell_at(georef, lat, lon):
    px, py = georef.position_of(lat, lon)
    return int(px), int(py)


def test_a_box_across_the_date_line_in_either_convention(pelagrin_cmd, tmp_path):
    # Fiji: Vanua Levu west of the date line, the open sea south-east of it across the line.
    first, grid = _made(pelagrin_cmd, tmp_path / "a.csv", "--bbox", -18, -15, 177, -178, "--cell-size", "5km")
    second, same = _made(pelagrin_cmd, tmp_path / "b.csv", "--bbox", -18, -15, 177, 182, "--cell-size", "5km")
    assert (tmp_path / "a.csv").read_bytes() == (tmp_path / "b.csv").read_bytes()
    assert first.contains(-16.5, 179.99) and first.contains(-16.5, -179.99) and first.contains(-17.9, -178.1)
    assert grid[_cell_at(first, -16.6, 179.2)] == LAND
    assert grid[_cell_at(first, -17.4, -178.6)] == SEA
    # Cells are square on the ground, and the largest scale error is recorded.
    assert first.cell_size == 5000.0 and 0 < first.max_scale_error < 0.001


def test_a_polar_map_is_centred_on_the_pole(pelagrin_cmd, tmp_path):
    georef, grid = _made(pelagrin_cmd, tmp_path / "arctic.csv", "--bbox", 80, 90, -180, 180, "--cell-size", "25km")
    px, py = georef.position_of(90.0, 0.0)
    assert px == pytest.approx(georef.cols / 2, abs=0.5) and py == pytest.approx(georef.rows / 2, abs=0.5)
    assert grid[int(px), int(py)] == SEA
    assert grid[_cell_at(georef, 82.0, -40.0)] == LAND  # northern Greenland
    for lon in (-180.0, -90.0, 0.0, 90.0):
        assert georef.contains(80.0, lon)
    # 2,200 km across, corner to corner 3,100 km: beyond the 1,500 km for which the error stays near 0.35 %.
    assert 0.005 < georef.max_scale_error < 0.01


def test_a_named_crs_lays_the_cells_along_its_axes_and_gis_can_place_the_file(pelagrin_cmd, tmp_path):
    path = tmp_path / "svalbard.csv"
    georef, grid = _made(pelagrin_cmd, path, "--bbox", 76, 81, 5, 35, "--cell-size", "10km", "--crs", "EPSG:3413")
    text = path.read_text()
    assert 'ID["EPSG",3413]' in text and "# origin_x: " in text and "# cell_size: 10000.0" in text
    # The written WKT alone places a point: cell = (projected - origin) / cell size.
    to_plane = pyproj.Transformer.from_crs("EPSG:4326", pyproj.CRS.from_wkt(georef.crs), always_xy=True)
    x, y = to_plane.transform(20.0, 78.0)
    expected = ((x - georef.origin_x) / 10000.0, (y - georef.origin_y) / 10000.0)
    assert georef.position_of(78.0, 20.0) == pytest.approx(expected)
    assert grid[_cell_at(georef, 78.5, 17.0)] == LAND  # Spitsbergen
    assert grid[_cell_at(georef, 77.0, 30.0)] == SEA  # the Barents Sea
    # The simulator's own loader reads the same cells from the file.
    sim = pelagrin.pelagrin(str(path), _random_seed=1)
    assert sim.x.shape == (grid.shape[1], grid.shape[0])


def test_size_sets_a_square_cell_that_covers_the_box(pelagrin_cmd, tmp_path):
    georef, grid = _made(pelagrin_cmd, tmp_path / "m.csv", "--bbox", 38.8, 40.0, -11.0, -7.5, "--size", "60x60")
    assert georef.cols == 60 and georef.rows < 60 and grid.shape == (georef.cols, georef.rows)
    assert georef.cell_size == pytest.approx(302_000 / 60, rel=0.01)  # 3.5 degrees at 39.4 N


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["--crs", "EPSG:4326"], "is not a projected CRS in metres"),
        (["--crs", "EPSG:3035"], "does not keep shapes"),
        (["--crs", "nonsense"], "is not a coordinate reference system"),
        (["--cell-size", "2"], "is not a length such as 2km"),
        (["--cell-size", "0km"], "is not a positive length"),
        (["--size", "8x8", "--cell-size", "2km"], "not allowed with argument"),
        (["--bbox", "-60", "60", "0", "180"], "too large for one plane"),
    ],
    ids=["geographic", "not-conformal", "unknown", "no-unit", "zero", "both-sizes", "too-large"],
)
def test_refusals_are_one_line(pelagrin_cmd, tmp_path, args, message):
    base = {"--bbox": ["50", "52", "0", "4"], "--cell-size": ["20km"]}
    for flag in ("--bbox", "--cell-size"):
        if flag in args or (flag == "--cell-size" and "--size" in args):
            base.pop(flag, None)
    given = [*args, *(item for flag, values in base.items() for item in (flag, *values))]
    result = pelagrin_cmd("map", *given, "-o", tmp_path / "x.csv")
    assert result.code in (USAGE, 1) and message in result.err
    assert len(result.err.strip().splitlines()) == 1
    assert not (tmp_path / "x.csv").exists()


UNEVEN = Georeference(BoundingBox(50.0, 60.0, 0.0, 10.0), 20, 20)  # 10 degrees tall at 55 N
EVEN = Georeference(BoundingBox(60.0, 60.2, 0.0, 0.4), 20, 20)  # 0.2 degrees tall, cells nearly square


@pytest.mark.parametrize(("georef", "warned"), [(UNEVEN, True), (EVEN, False)], ids=["uneven", "even"])
def test_physical_runs_on_uneven_latitude_longitude_maps_say_so_in_one_line(pelagrin_cmd, tmp_path, georef, warned):
    path = tmp_path / "old.csv"
    write_map(path, np.ones((20, 20), dtype=np.int32), georef)
    common = ["--map", path, "--steps", "2", "--quiet", "--out", tmp_path / "out"]
    physical = pelagrin_cmd("run", *common, "--diffusivity", "5")
    warnings = [line for line in physical.out.splitlines() if line.startswith("warning:")]
    assert len(warnings) == int(warned)
    if warned:
        assert "pelagrin map --bbox 50 60 0 10 --cell-size" in warnings[0]
    # A run in the simulator's units does not use metres, and is not warned.
    assert "warning:" not in pelagrin_cmd("run", *common).out
