"""Georeferenced maps: the box, the cell sizes, positions in degrees, and the map file that carries them."""

from __future__ import annotations

import math

import numpy as np
import pelagrin
import pytest

from pelagrin_cli.errors import CliError
from pelagrin_spill.maps.georef import METRES_PER_DEGREE, BoundingBox, Georeference
from pelagrin_spill.io.map_file import cell_units_map_path, default_map_path, write_map
from pelagrin_spill.maps.spill_map import load_map
from pelagrin_spill.maps.projected_grid import ProjectedGrid

GULF = Georeference(BoundingBox(28.2, 30.7, -90.6, -86.3), 150, 100, "test mask")


def test_cell_sizes_at_the_middle_latitude():
    # 4.3 / 150 degrees of longitude at 29.45 N; 2.5 / 100 degrees of latitude.
    assert METRES_PER_DEGREE == pytest.approx(111_195.08, rel=1e-7)
    assert GULF.cell_width_m == pytest.approx(4.3 / 150 * 111_195.08 * math.cos(math.radians(29.45)), rel=1e-7)
    assert GULF.cell_height_m == pytest.approx(0.025 * 111_195.08, rel=1e-7)


def test_cell_centres_and_positions():
    np.testing.assert_allclose(GULF.lat_centres()[[0, -1]], [28.2125, 30.6875])
    np.testing.assert_allclose(GULF.lon_centres()[[0, -1]], [-90.6 + 4.3 / 300, -86.3 - 4.3 / 300])
    lon, lat = GULF.lonlat_of(np.array([[0.0, 75.0, -0.5, 149.999], [0.0, 50.0, -0.25, 99.5]]))
    # A position in (-1, 0) belongs to cell 0: it is drawn on the box's edge, not outside.
    np.testing.assert_allclose(lon, [-90.6, -88.45, -90.6, -86.3 - 0.001 * 4.3 / 150])
    np.testing.assert_allclose(lat, [28.2, 29.45, 28.2, 30.6875])
    assert GULF.position_of(29.45, -88.45) == pytest.approx((75.0, 50.0))


@pytest.mark.parametrize(
    ("lat", "lon", "cell"),
    [
        (28.74, -88.37, (78, 22)),  # the well: position (77.79, 21.6)
        (28.2, -90.6, (0, 0)),
        (30.699, -86.301, (149, 99)),  # nearest corner would be past the map: the last cell
    ],
    ids=["inside", "south-west-corner", "north-east-corner"],
)
def test_source_cell_is_the_nearest_cell_corner(lat, lon, cell):
    assert GULF.source_cell(lat, lon) == cell


@pytest.mark.parametrize(("lat", "lon"), [(30.7, -88.0), (29.0, -86.3), (28.1, -88.0), (29.0, 170.0)])
def test_source_cell_outside_the_box(lat, lon):
    with pytest.raises(ValueError, match="outside the map's box"):
        GULF.source_cell(lat, lon)


def test_map_file_keeps_its_georeference_and_the_simulator_still_reads_it(tmp_path, bay_grid, file_and_matrix_runs):
    georef = Georeference(BoundingBox(-40.125, -39.5, 170.1, 171.3), *bay_grid.shape, "hand-made")
    path = tmp_path / "bay.csv"
    write_map(path, bay_grid, georef)
    text = path.read_text()
    assert "# lat_min: -40.125" in text and "# land_mask: hand-made" in text

    loaded = load_map(path)
    np.testing.assert_array_equal(loaded.grid, bay_grid)
    assert loaded.georeference == georef

    # The simulator's own loader skips the comment lines: the same map as the matrix.
    from_file, from_matrix = file_and_matrix_runs(path, bay_grid)
    np.testing.assert_array_equal(from_file.x, from_matrix.x)
    np.testing.assert_array_equal(from_file.density, from_matrix.density)
    np.testing.assert_array_equal(from_file.contamination_position, from_matrix.contamination_position)


@pytest.mark.parametrize("path", [default_map_path(), cell_units_map_path()], ids=["square-cells", "cell-units"])
def test_installed_maps_are_georeferenced_and_read_alike_by_the_simulator(path):
    loaded = load_map(path)
    assert loaded.georeference is not None
    sim = pelagrin.pelagrin(str(path), _random_seed=1)
    assert sim.x.shape == (loaded.grid.shape[1], loaded.grid.shape[0])
    sim.reset(_seed=1, _source_points_pos=np.array([[77, 78, 10], [21, 22, 5]], dtype=np.int32))


def test_runs_in_cell_units_keep_the_latitude_longitude_map_of_the_same_box():
    assert load_map(cell_units_map_path()).georeference.box == BoundingBox(28.2, 30.7, -90.6, -86.3)
    square = load_map(default_map_path()).georeference
    assert isinstance(square, ProjectedGrid) and square.cell_size == 2800.0


def test_map_without_georeference_is_in_cells(bay_map):
    assert load_map(bay_map).georeference is None


BROKEN = [
    pytest.param("# lat_min: 1\n# lat_max: 2\n# lon_min: 3\n", "lacks lon_max", id="missing-key"),
    pytest.param("# lat_min: north\n# lat_max: 2\n# lon_min: 3\n# lon_max: 4\n", "'north' is not a number", id="nan"),
    pytest.param("# lat_min: 2\n# lat_max: 1\n# lon_min: 3\n# lon_max: 4\n", "box is empty", id="empty-box"),
    pytest.param(
        "# lat_min: 1\n# lat_max: 2\n# lon_min: 3\n# lon_max: 4\n# cells: 3 x 3 (x, y)\n",
        "for 3 x 3 cells, the map has 2 x 3",
        id="other-size",
    ),
]


@pytest.mark.parametrize(("georef", "message"), BROKEN)
def test_broken_georeference_is_refused(tmp_path, georef, message):
    path = tmp_path / "m.csv"
    path.write_text("1,1,0\n0,1,1\n" + georef)
    with pytest.raises(CliError, match=message):
        load_map(path)


def test_comment_before_the_values_is_refused(tmp_path):
    path = tmp_path / "m.csv"
    path.write_text("# lat_min: 1\n1,1,0\n")
    with pytest.raises(CliError, match="comments may only follow the map values"):
        load_map(path)
