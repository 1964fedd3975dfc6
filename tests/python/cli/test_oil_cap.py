"""The cap in physical runs: the oil a cell holds in a layer of the greatest thickness, or none at all."""

from __future__ import annotations

import numpy as np
import pyproj
import pytest
import xarray as xr

from pelagrin_cli.cli import build_parser, scenario_from_args
from pelagrin_cli.errors import USAGE
from pelagrin_spill.maps.projection import Layout, LonLatBox, stereographic_for
from pelagrin_spill.io.map_file import write_map

GEOD = pyproj.Geod(ellps="WGS84")
SPILL = ["--spill", "60.0", "5.0"]


@pytest.fixture(scope="module")
def north_sea(tmp_path_factory):
    """An all-sea map of 2 km squares around 60 N 5 E, on the plane pelagrin map chooses."""
    box = LonLatBox.from_bbox(59.0, 61.0, 3.0, 7.0)
    crs = stereographic_for(box)
    layout = Layout.of_box(crs, box)
    grid = layout.grid(crs, 2000.0, *layout.cells_for(2000.0))
    path = tmp_path_factory.mktemp("cap") / "north_sea.csv"
    write_map(path, np.ones((grid.cols, grid.rows), dtype=np.int32), grid)
    return path


def _scenario(path, *options):
    return scenario_from_args(build_parser().parse_args(["run", "--map", str(path), *SPILL, *options]))


def test_the_cap_is_the_oil_a_cell_holds_at_the_greatest_thickness(north_sea):
    scenario = _scenario(north_sea, "--oil-volume", "5000", "--fuel", "9999", "--max-thickness", "0.5")
    georef = scenario.georeference
    x, y = scenario.sources[:, 0]
    corners = georef.lonlat_of(np.array([[x, x + 1, x + 1, x], [y, y, y + 1, y + 1]], dtype=np.float64))
    area, _ = GEOD.polygon_area_perimeter(*corners)
    # 10,000 particles (the fuel and the one placed on the source) of 0.5 m^3 each, a layer of 0.5 mm.
    assert scenario.parameters.max_contamination_value == pytest.approx(0.5e-3 * abs(area) / 0.5, abs=1)
    assert scenario.describe()["oil_per_particle_m3"] == 0.5
    by_particle = _scenario(north_sea, "--particle-volume", "0.5", "--max-thickness", "0.5")
    assert by_particle.parameters.max_contamination_value == scenario.parameters.max_contamination_value


@pytest.mark.parametrize(
    ("options", "message"),
    [
        (["--oil-volume", "10", "--cap", "5"], "--cap and the oil's volume both set the cap"),
        (["--max-thickness", "2"], "--max-thickness needs the oil"),
        (["--oil-volume", "10", "--particle-volume", "1"], "give one"),
        (["--oil-volume", "0"], "is not a number > 0"),
    ],
    ids=["cap-and-volume", "thickness-alone", "two-volumes", "no-oil"],
)
def test_refusals(pelagrin_cmd, north_sea, tmp_path, options, message):
    result = pelagrin_cmd("run", "--map", north_sea, *SPILL, *options, "--out", tmp_path)
    assert result.code == USAGE and message in result.err


def _released_at_once(pelagrin_cmd, north_sea, out, *options):
    """4,000 particles let go in the first half hour and spread by diffusion alone for 48 h."""
    result = pelagrin_cmd(
        "run", "--map", north_sea, *SPILL, "--rate", "8000", "--fuel", "3999", "--diffusivity", "10",
        "--duration", "48h", "--quiet", "--out", out, *options,
    )  # fmt: skip
    assert result.code == 0, result.err
    with xr.open_dataset(out / "run.nc") as ds:
        lon, lat = ds.particle_lon.values, ds.particle_lat.values
    heading, _, distance = GEOD.inv(np.full(lon.size, 5.0), np.full(lon.size, 60.0), lon, lat)
    spread = distance * np.array([np.sin(np.radians(heading)), np.cos(np.radians(heading))])
    return result.out, spread.std(axis=1)


def test_without_oil_no_cell_fills_and_the_spread_is_diffusions_own(pelagrin_cmd, north_sea, tmp_path):
    out, spread = _released_at_once(pelagrin_cmd, north_sea, tmp_path / "free")
    assert "the cap moved no particle" in out
    # sqrt(2 K t) = 1.86 km each way, from about half an hour less for the last ones out.
    np.testing.assert_allclose(spread, np.sqrt(2 * 10.0 * 48 * 3600.0), rtol=0.05)
    # A thin layer at most (80 particles a cell): the cells fill up, particles are pushed aside, the patch grows.
    thin = ["--oil-volume", "20000", "--max-thickness", "0.1"]
    out, capped = _released_at_once(pelagrin_cmd, north_sea, tmp_path / "capped", *thin)
    assert "particles that would enter a full cell were moved" in out
    assert np.all(capped > 1.2 * spread)
