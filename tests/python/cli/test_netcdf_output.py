"""run.nc and ensemble.nc: CF-NetCDF that xarray reads back as the simulator computed it."""

from __future__ import annotations

import json

import numpy as np
import pytest
import xarray as xr

from pelagrin_cli.cli import build_parser, scenario_from_args
from pelagrin_spill.io.map_file import write_map
from pelagrin_spill.maps.spill_map import load_map
from pelagrin_spill.maps.projected_grid import ProjectedGrid, to_plane
from pelagrin_spill.model.simulation import start

PHYSICAL = [
    "--spill", "47.02", "-2.98", "--spill", "47.04", "-2.79", "--time-step", "20min", "--steps", "10",
    "--start", "2010-04-20T22:00", "--wind-speed", "12", "--wind-from", "200", "--current", "0.1", "-0.05",
    "--diffusivity", "20", "--rate", "60", "--seed", "4", "--quiet",
]  # fmt: skip


@pytest.fixture(scope="module")
def projected_bay(tmp_path_factory, bay_grid):
    """The bay on 1 km squares of UTM zone 30 N, its south-west corner at 47 N 3 W."""
    x, y = to_plane("EPSG:32630", -3.0, 47.0)
    path = tmp_path_factory.mktemp("maps") / "projected_bay.csv"
    write_map(path, bay_grid, ProjectedGrid("EPSG:32630", float(x), float(y), 1000.0, *bay_grid.shape))
    return path


@pytest.fixture(scope="module")
def bays(projected_bay, georeferenced_bay):
    """Each georeferenced bay by kind, with physical options whose spills fall on its sea."""
    return {"projected": (projected_bay, PROJECTED), "latitude-longitude": (georeferenced_bay, PHYSICAL)}


# Two spills on the projected bay's open sea, near its western and eastern edges.
PROJECTED = ["--spill", "47.02", "-2.97", "--spill", "47.03", "-2.735", *PHYSICAL[6:]]
# A named oil, which adds its budget and grids.
OIL = ["--oil", "brent", "--volume", "5m3"]


def _run(pelagrin_cmd, out, *args):
    result = pelagrin_cmd("run", *args, "--out", out)
    assert result.code == 0, result.err
    return xr.open_dataset(out / "run.nc")


def _replay(args, steps_kept):
    """The simulator driven by hand through the same scenario: counts and readouts at the kept steps."""
    scenario = scenario_from_args(build_parser().parse_args(["run", *map(str, args)]))
    sim = start(scenario)
    counts, densities = [], []
    for step in range(1, scenario.steps + 1):
        scenario.before_step(sim, step)  # the particles released at the step's start
        sim.step()
        if step in steps_kept:
            counts.append(np.array(sim.density).T)
            densities.append(sim.get_normalized_density(gaussian=True).T)
    return sim, np.array(counts), np.array(densities)


def test_run_nc_round_trips_with_cf_coordinates_and_the_simulators_values(pelagrin_cmd, tmp_path, georeferenced_bay):
    args = ["--map", georeferenced_bay, *PHYSICAL, "--save-every", "4"]
    with _run(pelagrin_cmd, tmp_path / "out", *args) as ds:
        assert ds.attrs["Conventions"] == "CF-1.8"
        sizes = {"time": 3, "lat": 16, "lon": 24, "nv": 2, "particle": ds.sizes["particle"], "source": 2, "release": 10}
        assert dict(ds.sizes) == sizes
        # Steps 4, 8 and the last, 10, at 20 minutes a step from the start.
        np.testing.assert_array_equal(ds.step, [4, 8, 10])
        np.testing.assert_array_equal(
            ds.time, np.datetime64("2010-04-20T22:00") + np.array([80, 160, 200], dtype="timedelta64[m]")
        )
        assert ds.time.encoding["units"].replace("T", " ") == "seconds since 2010-04-20 22:00:00"
        np.testing.assert_allclose(ds.lat[[0, -1]], [47.005, 47.155])
        np.testing.assert_allclose(ds.lon_bnds[0], [-3.0, -2.99])
        for name, standard, units in [("lat", "latitude", "degrees_north"), ("lon", "longitude", "degrees_east")]:
            assert (ds[name].attrs["standard_name"], ds[name].attrs["units"]) == (standard, units)
        assert ds.time.attrs["standard_name"] == "time"
        assert ds.land_mask.attrs["standard_name"] == "land_binary_mask"
        assert ds.particle_count.dtype == np.int32 and ds.density.dtype == np.float64 and ds.land_mask.dtype == np.int8
        assert ds.attrs["parameter_seed"] == 4 and ds.attrs["parameter_wind_from_deg"] == pytest.approx(200)
        assert ds.attrs["parameter_dt"] == 1200.0 and ds.attrs["parameter_triangular"] == 0
        assert json.loads(ds.attrs["parameter_sources"]) == [[2, 2], [21, 4]]

        sim, counts, densities = _replay(args, {4, 8, 10})
        np.testing.assert_array_equal(ds.particle_count, counts)
        np.testing.assert_array_equal(ds.density, densities)
        positions = np.asarray(sim.contamination_position)
        np.testing.assert_array_equal(ds.particle_x, positions[0])
        np.testing.assert_array_equal(ds.particle_y, positions[1])
        np.testing.assert_allclose(ds.particle_lon, -3.0 + np.maximum(positions[0], 0) * 0.01)
        assert ds.attrs["summary_particles_afloat"] == positions.shape[1]


def test_run_nc_in_cells_has_steps_and_cell_indices(pelagrin_cmd, tmp_path, bay_map, bay_grid):
    with _run(pelagrin_cmd, tmp_path / "out", "--map", bay_map, "--steps", "5", "--quiet") as ds:
        assert ds.particle_count.dims == ("step", "y", "x")
        np.testing.assert_array_equal(ds.step, [1, 2, 3, 4, 5])
        assert "time" not in ds.variables and "lat" not in ds.variables and "particle_lon" not in ds
        np.testing.assert_array_equal(ds.land_mask, (bay_grid != 1).T)
        with np.load(tmp_path / "out" / "run.npz") as npz:
            np.testing.assert_array_equal(ds.particle_count, npz["density"].transpose(0, 2, 1))


def test_same_options_give_the_same_netcdf_bytes(pelagrin_cmd, tmp_path, georeferenced_bay):
    files = []
    for name in ("a", "b"):
        _run(pelagrin_cmd, tmp_path / name, "--map", georeferenced_bay, *PHYSICAL).close()
        files.append((tmp_path / name / "run.nc").read_bytes())
    assert files[0] == files[1]


def test_ensemble_nc_holds_the_probability_map(pelagrin_cmd, tmp_path, georeferenced_bay):
    out = tmp_path / "out"
    result = pelagrin_cmd("ensemble", "--map", georeferenced_bay, *PHYSICAL, "--runs", 3, "--workers", 2, "--out", out)
    assert result.code == 0, result.err
    with xr.open_dataset(out / "ensemble.nc") as ds, np.load(out / "ensemble.npz") as npz:
        np.testing.assert_array_equal(ds.probability, npz["probability"].T)
        np.testing.assert_array_equal(ds.hits, npz["hits"].T)
        np.testing.assert_array_equal(ds.source_x, [2, 21])  # the same --spill cells in every run
        np.testing.assert_array_equal(ds.source_runs.values[[2, 4], [2, 21]], [3, 3])
        assert ds.time.values == np.datetime64("2010-04-20T22:00") + np.timedelta64(200, "m")
        assert ds.attrs["parameter_runs"] == 3 and ds.attrs["summary_runs"] == 3


def test_netcdf_grids_count_in_the_output_size_limit(pelagrin_cmd, tmp_path, bay_map, monkeypatch):
    # run.nc holds 12 bytes per cell and stored step, three times the NPZ's counts.
    monkeypatch.setattr("pelagrin_spill.runs.stored_steps.OUTPUT_LIMIT", 24 * 16 * 12 * 5)  # the NPZ alone would fit
    result = pelagrin_cmd("run", "--map", bay_map, "--steps", "10", "--out", tmp_path / "out")
    assert result.code == 2
    assert "run.nc would need" in result.err and "--save-every" in result.err
    assert pelagrin_cmd("run", "--map", bay_map, "--steps", "10", "--save-every", "4", "--out", tmp_path).code == 0


@pytest.mark.parametrize(
    "kind", ["run-physical", "run-cells", "ensemble", "run-projected", "ensemble-projected", "run-oil", "run-oil-projected"]
)
def test_files_pass_the_cf_checker(pelagrin_cmd, tmp_path, georeferenced_bay, bay_map, projected_bay, kind):
    runner = pytest.importorskip("compliance_checker.runner")
    out = tmp_path / "out"
    command, args, name = {
        "run-physical": ("run", ["--map", georeferenced_bay, *PHYSICAL], "run.nc"),
        "run-cells": ("run", ["--map", bay_map, "--steps", "3", "--quiet"], "run.nc"),
        "ensemble": ("ensemble", ["--map", georeferenced_bay, *PHYSICAL, "--runs", "2"], "ensemble.nc"),
        "run-projected": ("run", ["--map", projected_bay, *PROJECTED], "run.nc"),
        "ensemble-projected": ("ensemble", ["--map", projected_bay, *PROJECTED, "--runs", "2"], "ensemble.nc"),
        "run-oil": ("run", ["--map", georeferenced_bay, *PHYSICAL, *OIL], "run.nc"),
        "run-oil-projected": ("run", ["--map", projected_bay, *PROJECTED, *OIL], "run.nc"),
    }[kind]
    assert pelagrin_cmd(command, *args, "--out", out).code == 0
    runner.CheckSuite.load_all_available_checkers()
    report = tmp_path / "report.json"
    runner.ComplianceChecker.run_checker(
        str(out / name), ["cf:1.8"], 0, "strict", output_filename=str(report), output_format="json_new"
    )
    result = json.loads(report.read_text())[str(out / name)]["cf:1.8"]
    problems = [(check["name"], check["msgs"]) for check in result["all_priorities"] if check["msgs"]]
    assert problems == []
    assert result["scored_points"] == result["possible_points"]


def test_run_nc_on_a_projected_map_has_metres_a_grid_mapping_and_the_cells_latitudes(
    pelagrin_cmd, tmp_path, projected_bay
):
    georef = load_map(projected_bay).georeference
    with _run(pelagrin_cmd, tmp_path / "out", "--map", projected_bay, *PROJECTED) as ds:
        assert ds.particle_count.dims == ("time", "y", "x") and ds.lat.dims == ds.lon.dims == ("y", "x")
        np.testing.assert_array_equal(ds.x, georef.x_centres())
        np.testing.assert_array_equal(ds.y_bnds[0], [georef.origin_y, georef.origin_y + 1000.0])
        assert ds.x.attrs["standard_name"] == "projection_x_coordinate" and ds.x.attrs["units"] == "m"
        lon, lat = georef.lonlat_centres()
        np.testing.assert_array_equal(ds.lon, lon)
        np.testing.assert_array_equal(ds.lat, lat)
        for name in ("particle_count", "density", "land_mask"):
            assert ds[name].attrs["grid_mapping"] == "crs"
        assert ds.crs.attrs["grid_mapping_name"] == "transverse_mercator"
        assert ds.crs.attrs["crs_wkt"].startswith("PROJCRS") and '"EPSG",32630' in ds.crs.attrs["crs_wkt"]
        # Particles in degrees where the grid puts them.
        positions = np.stack([ds.particle_x.values, ds.particle_y.values])
        np.testing.assert_allclose(ds.particle_lon, georef.lonlat_of(positions)[0])


@pytest.mark.parametrize("kind", ["projected", "latitude-longitude"])
def test_cf_aware_readers_find_the_grids_latitude_and_nothing_else(pelagrin_cmd, tmp_path, kind, bays):
    pytest.importorskip("cf_xarray")
    path, physical = bays[kind]
    out = tmp_path / "out"
    with _run(pelagrin_cmd, out, "--map", path, *physical) as ds:
        assert ds.cf["latitude"].name == "lat" and ds.cf["longitude"].name == "lon"
        assert ds.particle_lat.attrs["units"] == "degrees_north" and "standard_name" not in ds.particle_lat.attrs
    assert pelagrin_cmd("ensemble", "--map", path, *physical, "--runs", "2", "--out", out).code == 0
    with xr.open_dataset(out / "ensemble.nc") as ds:
        assert ds.cf["latitude"].name == "lat"


@pytest.mark.parametrize("kind", ["projected", "latitude-longitude"])
def test_geotiffs_read_back_in_place_with_their_crs(pelagrin_cmd, tmp_path, kind, bays):
    rasterio = pytest.importorskip("rasterio")
    path, physical = bays[kind]
    georef = load_map(path).georeference
    out = tmp_path / "out"
    with _run(pelagrin_cmd, out, "--map", path, *physical) as ds:
        counts = ds.particle_count.isel(time=-1).values
        density = ds.density.isel(time=-1).values
    with rasterio.open(out / "density.tif") as tif:
        if kind == "projected":
            assert tif.crs.to_epsg() == 32630
            west, north = georef.origin_x, georef.origin_y + georef.rows * 1000.0
            assert tuple(tif.transform)[:6] == (1000.0, 0.0, west, 0.0, -1000.0, north)
        else:
            assert tif.crs.to_epsg() == 4326
            assert tif.transform.c == -3.0 and tif.transform.f == pytest.approx(47.16)
        assert (tif.width, tif.height, tif.count) == (24, 16, 2)
        # Rows of a GeoTIFF run from the north: the file's first row is the map's northern one.
        np.testing.assert_array_equal(tif.read(1), density[::-1])
        np.testing.assert_array_equal(tif.read(2), counts[::-1])
        # The centre of the top-left pixel lies where the grid puts its north-western cell's centre.
        x, y = tif.xy(0, 0)
        if kind == "projected":
            assert (x, y) == pytest.approx((georef.x_centres()[0], georef.y_centres()[-1]))
    assert pelagrin_cmd("ensemble", "--map", path, *physical, "--runs", "2", "--out", out).code == 0
    with rasterio.open(out / "probability.tif") as tif, np.load(out / "ensemble.npz") as npz:
        np.testing.assert_array_equal(tif.read(1), npz["probability"].T[::-1])
