"""``pelagrin map``: real coastlines land where they belong, and the simulator reads the file."""

from __future__ import annotations

import subprocess
import sys

import numpy as np
import pytest

from pelagrin_spill.maps.georef import BoundingBox
from pelagrin_spill.maps._land_mask import ocean_at, ocean_at_points
from pelagrin_spill.io.map_file import cell_units_map_path, write_map
from pelagrin_spill.maps.spill_map import load_map
from pelagrin_spill.maps.coastline import georeference, rasterise
from pelagrin_spill.maps.projected_grid import ProjectedGrid

# Boxes whose coast runs along one side, so a flipped or transposed map shows. The sizes are those
# that square cells covering the box come to (the box is about as wide as tall in kilometres).
# Cell (x, y): x counts columns from the west, y counts rows from the south.
COASTS = [
    pytest.param(
        ("38.8", "40.0", "-11.0", "-7.5"),
        (12, 6),
        {"west column": (np.s_[0, :], 1), "east column": (np.s_[-1, :], 0)},
        id="portugal-sea-west-land-east",
    ),
    pytest.param(
        ("42.0", "44.6", "6.0", "9.0"),
        (10, 12),
        {"north row": (np.s_[:, -1], 0), "south-west corner": (np.s_[:4, :2], 1)},
        id="liguria-land-north-sea-south",
    ),
]


@pytest.mark.parametrize(("bbox", "size", "expected"), COASTS)
def test_coast_lies_where_the_box_puts_it(pelagrin_cmd, tmp_path, bbox, size, expected):
    path = tmp_path / "coast.csv"
    result = pelagrin_cmd("map", "--bbox", *bbox, "--size", f"{size[0]}x{size[1]}", "-o", path)
    assert result.code == 0, result.err
    assert str(path) in result.out
    loaded = load_map(path)
    grid = loaded.grid
    georef = loaded.georeference
    assert isinstance(georef, ProjectedGrid)
    assert grid.shape == size == (georef.cols, georef.rows)
    lat_min, lat_max, lon_min, lon_max = map(float, bbox)
    for lat in (lat_min, lat_max - 1e-6):
        for lon in (lon_min, lon_max - 1e-6):
            assert georef.contains(lat, lon)
    assert set(np.unique(grid)) == {0, 1}
    for where, (cells, value) in expected.items():
        assert np.all(grid[cells] == value), where


def test_simulator_reads_the_written_file_as_the_same_map(pelagrin_cmd, tmp_path, file_and_matrix_runs):
    path = tmp_path / "portugal.csv"
    assert pelagrin_cmd("map", "--bbox", "38.8", "40.0", "-11.0", "-7.5", "--size", "12x6", "-o", path).code == 0
    grid = load_map(path).grid

    from_file, from_matrix = file_and_matrix_runs(path, grid)
    # x is the (H, W) index grid: the file's lines became the x extent.
    assert from_file.x.shape == (6, 12)
    np.testing.assert_array_equal(from_file.source_points, from_matrix.source_points)
    np.testing.assert_array_equal(from_file.density, from_matrix.density)
    sources = np.asarray(from_file.source_points)
    assert np.all(grid[sources[0], sources[1]] == 1), "sources must be drawn on sea cells"
    assert np.all(np.asarray(from_file.density)[grid != 1] == 0), "no oil on land"


# The peak of this process's own memory (VmHWM): ru_maxrss also keeps the size of the
# parent it was forked from, which is large once the test process has loaded torch.
MEASURED = """
import sys
from pelagrin_cli.cli import main
code = main(sys.argv[1:])
status = open("/proc/self/status").read()
print(int(status.split("VmHWM:")[1].split()[0]) // 1024)
sys.exit(code)
"""


def test_small_box_reads_little_of_the_land_mask(tmp_path):
    out = tmp_path / "pws.csv"
    box = ["59.8", "61.2", "-148.6", "-145.6"]
    done = subprocess.run(
        [sys.executable, "-c", MEASURED, "map", "--bbox", *box, "--size", "120x112", "-o", str(out)],
        capture_output=True,
        text=True,
        check=False,
    )
    assert done.returncode == 0, done.stderr
    peak_mb = int(done.stdout.splitlines()[-1])
    # The whole process counts, interpreter and libraries included, which take more on newer
    # interpreters (about 260 MB on 3.14); reading the whole land mask took about 950 MB.
    assert peak_mb < 400, f"{peak_mb} MB for a 120 x 112 map"
    assert load_map(out).grid.shape[0] == 120


def test_latitude_longitude_maps_are_made_as_before_and_points_are_looked_up_alike():
    # The map that runs in cell units default to was made by looking points up in the land-mask
    # package itself: the latitude-longitude rasteriser still gives it byte for byte, and looking
    # scattered points up (as projected maps do) gives what the row-and-column lookup gives.
    lat_lon = BoundingBox(28.2, 30.7, -90.6, -86.3)
    grid = rasterise(lat_lon, 150, 100)
    np.testing.assert_array_equal(grid, load_map(cell_units_map_path()).grid)
    assert georeference(lat_lon, 150, 100).lat_step == pytest.approx(0.025)
    lats = np.linspace(28.2, 30.7, 37)
    lons = np.linspace(-90.6, -86.3, 41)
    lon_points, lat_points = np.meshgrid(lons, lats, indexing="ij")
    np.testing.assert_array_equal(ocean_at_points(lat_points, lon_points), ocean_at(lats, lons))
    # Longitudes past 180 are the same places as their counterparts west of it.
    np.testing.assert_array_equal(ocean_at_points(lat_points, lon_points + 360.0), ocean_at(lats, lons))


@pytest.mark.parametrize(
    "grid",
    [[[0, 1, 1], [1, 9, 0]], [[0, 1, -1], [12, 1, 0]], [[1]]],
    ids=["single-digits", "wider-and-negative-values", "one-cell"],
)
def test_written_map_reads_back_the_same(tmp_path, grid):
    grid = np.array(grid, dtype=np.int32)
    write_map(tmp_path / "m.csv", grid)
    lines = (tmp_path / "m.csv").read_text().splitlines()
    assert lines == [",".join(str(v) for v in row) for row in grid]
    np.testing.assert_array_equal(load_map(tmp_path / "m.csv").grid, grid)
