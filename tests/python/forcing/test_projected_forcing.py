"""Forcing files on a map of square cells across the date line: regridded to every cell's own latitude and
longitude, turned onto the grid, and the drift they give checked against Geod's exact path."""

from __future__ import annotations

import numpy as np
import pyproj
import pytest
import xarray as xr
from forcing_files import write_forcing

from pelagrin_cli.cli import main
from pelagrin_spill.maps.projection import Layout, LonLatBox, stereographic_for
from pelagrin_spill.io.map_file import write_map
from pelagrin_spill.maps.spill_map import load_map

GEOD = pyproj.Geod(ellps="WGS84")
HOURS = 47
LAT = np.arange(49.0, 57.01, 0.5)
# The same 30 degrees of forcing across the date line, in both conventions.
LONGITUDES = {
    "-180..180": np.concatenate([np.arange(165.0, 180.0, 0.5), np.arange(-180.0, -164.99, 0.5)]),
    "0..360": np.arange(165.0, 195.01, 0.5),
}


def _east(lat, lon, hours):
    return 0.4 + 0.05 * (lat - 53.0) + 0 * lon + 0 * hours


def _north(lat, lon, hours):
    return 0.2 + 0 * lat + 0 * lon + 0 * hours


def _wind(value):
    return lambda lat, lon, hours: value + 0 * lat + 0 * lon + 0 * hours


@pytest.fixture(scope="module")
def dateline_map(tmp_path_factory):
    box = LonLatBox.from_bbox(50.0, 56.0, 170.0, -170.0)
    crs = stereographic_for(box)
    layout = Layout.of_box(crs, box)
    grid = layout.grid(crs, 4000.0, *layout.cells_for(4000.0))
    path = tmp_path_factory.mktemp("dateline") / "dateline.csv"
    write_map(path, np.ones((grid.cols, grid.rows), dtype=np.int32), grid)
    return path


SPILL_POINT = (52.5, 179.0)


def _exact_end(lon, lat, wind_east, wind_north, seconds, pieces=2000):
    """Geod's forward problem in short pieces, each at the velocity where the piece starts."""
    for _ in range(pieces):
        east = _east(lat, lon, 0) + 0.03 * wind_east
        north = _north(lat, lon, 0) + 0.03 * wind_north
        lon, lat, _ = GEOD.fwd(lon, lat, np.degrees(np.arctan2(east, north)), np.hypot(east, north) * seconds / pieces)
    return lon, lat


def _run(tmp_path, map_path, *options):
    out = tmp_path / "out"
    code = main(
        ["run", "--map", str(map_path), "--spill", *map(str, SPILL_POINT), "--fuel", "0", "--diffusivity", "0",
         "--time-step", "1h", "--duration", f"{HOURS}h", "--quiet", "--out", str(out), *options]
    )  # fmt: skip
    assert code == 0
    with xr.open_dataset(out / "run.nc") as ds:
        return float(ds.particle_lon[0]), float(ds.particle_lat[0]), (int(ds.source_x[0]), int(ds.source_y[0]))


@pytest.mark.parametrize("convention", LONGITUDES)
def test_currents_and_winds_across_the_date_line_drift_as_on_the_ground(tmp_path, dateline_map, convention):
    lon = LONGITUDES[convention]
    hours = np.arange(0.0, HOURS + 1.0)
    currents = write_forcing(tmp_path / "currents.nc", lat=LAT, lon=lon, hours=hours, east=_east, north=_north)
    # 10 m/s from the south-west, 3% of it.
    wind = 10.0 / np.sqrt(2.0)
    winds = write_forcing(
        tmp_path / "winds.nc", names=("u10", "v10"), lat=LAT, lon=lon, hours=hours, east=_wind(wind), north=_wind(wind)
    )
    got_lon, got_lat, _ = _run(tmp_path, dateline_map, "--currents", str(currents), "--winds", str(winds))
    start_lon, start_lat = np.array([SPILL_POINT[1]]), np.array([SPILL_POINT[0]])  # the oil starts there
    want_lon, want_lat = _exact_end(float(start_lon[0]), float(start_lat[0]), wind, wind, HOURS * 3600.0)
    _, _, travelled = GEOD.inv(float(start_lon[0]), float(start_lat[0]), want_lon, want_lat)
    _, _, miss = GEOD.inv(got_lon, got_lat, want_lon, want_lat)
    assert travelled > 70_000.0 and want_lon < 0 < start_lon[0]  # across the date line
    assert miss < 0.005 * travelled, f"{miss:.0f} m off after {travelled / 1000:.1f} km"


def test_a_regional_grid_across_the_date_line_is_not_taken_for_a_global_one(tmp_path, capsys):
    box = LonLatBox.from_bbox(44.0, 46.0, -20.0, -16.0)  # 16 to 20 W: in the forcing's gap
    crs = stereographic_for(box)
    layout = Layout.of_box(crs, box)
    grid = layout.grid(crs, 10_000.0, *layout.cells_for(10_000.0))
    map_path = tmp_path / "atlantic.csv"
    write_map(map_path, np.ones((grid.cols, grid.rows), dtype=np.int32), grid)
    currents = write_forcing(tmp_path / "c.nc", lat=np.arange(40.0, 50.01, 0.5), lon=LONGITUDES["-180..180"])
    code = main(["run", "--map", str(map_path), "--currents", str(currents), "--quiet", "--out", str(tmp_path / "o")])
    assert code == 1
    assert "are not inside the currents grid" in capsys.readouterr().err
