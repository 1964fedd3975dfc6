"""Oil put on the water at the spill point itself, at the release time, all at once or over a duration.

Drift is checked against the exact path on the WGS 84 ellipsoid (pyproj's
Geod: the forward problem in many short steps along the velocity's heading)
started at the spill point at the release time. What a run may miss it by is
the integration error of the simulator's own scheme, measured by a bare
simulator whose one particle starts exactly there; a run that started
elsewhere (a cell's corner) or later (a step after its release) misses by
far more. Released mass is checked against the amount given.
"""

from __future__ import annotations

import numpy as np
import pytest

import pelagrin
import pelagrin_spill as ps
from pelagrin_cli.cli import main
from pelagrin_spill.oil import oil_named
from pelagrin_spill.model.simulation import start
from test_projected_drift import GEOD, MAPS, exact_path_end, sea_maps  # noqa: F401 (a fixture)

HOURS = 48
STEP_S = 1800.0

# The maps of square cells (and their spill points off the plane's central meridian) the drift tests use:
# one 10 to 40 N of 4 km cells, one at 60 N of 2 km cells.
DRIFT_MAPS = ["tall", "60N"]
# name: Spill fields; the east and north m/s the oil moves at
MOTIONS = {
    "current": (dict(current=(0.31, -0.17)), (0.31, -0.17)),
    # 3% of a 10 m/s south-westerly on a current: 0.3 m/s towards the north-east besides.
    "current and wind": (dict(current=(0.1, 0.2), wind=(10.0, 225.0), windage=0.03),
                         (0.1 + 0.3 / 2**0.5, 0.2 + 0.3 / 2**0.5)),
}


def drift_map(name):
    """Cell size and the first spill point of a drift test's map."""
    _, cell_m, points, *_ = MAPS[name]
    return cell_m, points[0]


def miss_m(georef, positions, lat, lon):
    lons, lats = georef.lonlat_of(positions)
    return GEOD.inv(float(lons[0]), float(lats[0]), lon, lat)[2]


@pytest.mark.parametrize("motion", MOTIONS)
@pytest.mark.parametrize("name", DRIFT_MAPS)
def test_a_run_drifts_from_the_spill_point_within_the_integration_error(sea_maps, name, motion):
    fields, (east, north) = MOTIONS[motion]
    cell_m, (lat, lon) = drift_map(name)
    spill = ps.Spill(at=[(lat, lon)], map=sea_maps[name], duration=f"{HOURS}h", time_step="30min", particles=0,
                     diffusivity=0.0, start="2021-06-01T06:00", **fields)
    scenario = spill.scenario()
    sim = start(scenario)
    here = georef_position = scenario.georeference.position_of(lat, lon)
    np.testing.assert_array_equal(sim.contamination_position, np.array([here]).T)
    for step in range(1, scenario.steps + 1):
        scenario.before_step(sim, step)
        sim.step()
    want_lon, want_lat = exact_path_end(lon, lat, east, north, HOURS * 3600.0, pieces=4000)
    run_miss = miss_m(scenario.georeference, np.array(sim.contamination_position), want_lat, want_lon)

    # The scheme's own error: the same fields on a bare simulator, its particle put at the spill point.
    p = scenario.parameters
    bare = pelagrin.pelagrin(np.asarray(scenario.grid, dtype=np.int32), _dt=p.dt, _kw=p.kw, _kc=p.kc, _gamma=0.0,
                             _number_of_sources=1, _source_fuel=0, _random_seed=1)
    v, u = scenario.physical.current_fields(scenario.georeference)
    bare.reset(_seed=2, _source_points_pos=scenario.sources, _v=v, _u=u, _wind_speed=np.zeros(2),
               _contamination_position=np.array([georef_position]).T)
    for _ in range(scenario.steps):
        bare.step()
    scheme_miss = miss_m(scenario.georeference, np.array(bare.contamination_position), want_lat, want_lon)
    assert scenario.steps * STEP_S == HOURS * 3600.0
    assert run_miss <= 1.2 * scheme_miss + 1.0, f"{run_miss:.0f} m off, the scheme alone {scheme_miss:.0f} m"
    # Far below what a start a cell's corner away would cost.
    assert run_miss < 0.1 * cell_m


START = np.datetime64("2021-06-01T06:00", "s")


def turning_current(lat, lon, hours):
    """(east, north) m/s: linear in longitude and in time, which the readers' interpolation reproduces."""
    return 0.12 + 0.004 * hours, -0.05 + 0.06 * (lon + 57.0)


def write_currents(path):
    """Over the tall map, 10..40 N and 62..56 W, with a margin."""
    lat = np.arange(9.0, 41.01, 0.5)
    lon = np.arange(-63.5, -54.49, 0.5)
    hours = np.arange(0.0, HOURS + 6.1, 6.0)
    h, la, lo = np.meshgrid(hours, lat, lon, indexing="ij")
    east, north = turning_current(la, lo, h)
    import xarray as xr

    xr.Dataset(
        {"uo": (("time", "lat", "lon"), east, {"units": "m s-1"}),
         "vo": (("time", "lat", "lon"), north, {"units": "m s-1"})},
        coords={"time": ("time", hours, {"units": "hours since 2021-06-01 06:00:00"}),
                "lat": ("lat", lat, {"units": "degrees_north"}), "lon": ("lon", lon, {"units": "degrees_east"})},
    ).to_netcdf(path)
    return path


def exact_path_in_forcing(lat: float, lon: float, seconds: float, pieces: int = 4000):
    """The midpoint rule on the ellipsoid, in pieces short enough that its own error is below a metre."""
    piece = seconds / pieces
    for k in range(pieces):
        east, north = turning_current(lat, lon, k * piece / 3600.0)
        mid_lon, mid_lat, _ = GEOD.fwd(lon, lat, np.degrees(np.arctan2(east, north)), np.hypot(east, north) * piece / 2)
        east, north = turning_current(mid_lat, mid_lon, (k + 0.5) * piece / 3600.0)
        lon, lat, _ = GEOD.fwd(lon, lat, np.degrees(np.arctan2(east, north)), np.hypot(east, north) * piece)
    return lat, lon


def test_a_run_in_analytic_forcing_drifts_from_the_spill_point_within_the_integration_error(sea_maps, tmp_path):
    name = "tall"
    cell_m, (lat, lon) = drift_map(name)
    currents = write_currents(tmp_path / "currents.nc")
    spill = ps.Spill(at=[(lat, lon)], map=sea_maps[name], duration=f"{HOURS}h", time_step="30min", particles=0,
                     diffusivity=0.0, currents=currents)
    scenario = spill.scenario()
    assert scenario.physical.clock.start == START.astype(object)
    sim = start(scenario)
    for step in range(1, scenario.steps + 1):
        scenario.before_step(sim, step)
        sim.step()
    want_lat, want_lon = exact_path_in_forcing(lat, lon, HOURS * 3600.0)
    run_miss = miss_m(scenario.georeference, np.array(sim.contamination_position), want_lat, want_lon)

    # The scheme's own error: a bare simulator driven by the same forcing, its particle put at the spill point.
    p = scenario.parameters
    bare = pelagrin.pelagrin(np.asarray(scenario.grid, dtype=np.int32), _dt=p.dt, _kw=p.kw, _kc=p.kc, _gamma=0.0,
                             _number_of_sources=1, _source_fuel=0, _random_seed=1)
    first = scenario.forcing.first_fields(bare, 1)
    bare.reset(_seed=2, _source_points_pos=scenario.sources, _v=first["_v"], _u=first["_u"],
               _wind_speed=first.get("_wind_speed", np.zeros(2)),
               _contamination_position=np.array([scenario.georeference.position_of(lat, lon)]).T)
    for step in range(1, scenario.steps + 1):
        scenario.forcing.before_step(bare, step)
        bare.step()
    scheme_miss = miss_m(scenario.georeference, np.array(bare.contamination_position), want_lat, want_lon)
    assert run_miss <= 1.2 * scheme_miss + 1.0, f"{run_miss:.0f} m off, the scheme alone {scheme_miss:.0f} m"
    assert run_miss < 0.1 * cell_m


def oil_run(**fields):
    spill = ps.Spill(at=[(29.5, -88.0), (29.2, -88.4)], time_step="30min", oil="ans", mass_kg=4.0e5,
                     particles=400, **fields)
    return ps.run(spill)


@pytest.mark.parametrize(
    ("fields", "release_s"),
    [
        pytest.param(dict(duration="3h"), 0.0, id="instantaneous"),
        pytest.param(dict(duration="6h", release_duration="4h"), 4 * 3600.0, id="over-4h"),
        # Not a whole number of steps: the last batch, before step 5, is the last 20 min's.
        pytest.param(dict(duration="5h", release_duration="2h20min"), 8400.0, id="over-2h20min"),
    ],
)
def test_the_whole_amount_is_released_and_afloat_from_the_release_on(fields, release_s):
    results = oil_run(**fields)
    released = results["oil_released"].values
    steps = results["step"].values
    after = steps * STEP_S >= release_s
    assert after.sum() >= 4
    np.testing.assert_allclose(released[after], 4.0e5, rtol=1e-12)
    # Before it is all out: at each stored step's end the share due by then, to within a particle.
    for step, mass in zip(steps[~after], released[~after]):
        assert mass == pytest.approx(4.0e5 * step * STEP_S / release_s, abs=4.0e5 / 402)
    budget = sum(results[f"oil_{part}"].values for part in ("afloat", "evaporated", "dispersed", "beached",
                                                          "off_map"))
    np.testing.assert_allclose(budget[after], 4.0e5, rtol=1e-9)


def test_a_run_that_ends_before_its_release_says_how_much_it_released(capsys, tmp_path):
    code = main(["run", "--spill", "29.5", "-88", "--oil", "ans", "--volume", "1000", "--duration", "2h",
                 "--time-step", "1h", "--release-duration", "10h", "--quiet", "--out", str(tmp_path / "run")])
    out = capsys.readouterr().out
    assert code in (0, None)
    assert ("release cut short:   the run ended after 2 h, before the 10 h release did: 200 of 1001 particles "
            "(20.0% of the oil) released") in out.splitlines()
    # The oil budget agrees: 200 particles' share of the 1000 m^3.
    spilled_t = 1000.0 * oil_named("ans").density_kg_m3 / 1000.0
    assert f"oil released:        {spilled_t * 200 / 1001:.3f} t" in out


def test_a_run_whose_release_ends_in_time_says_nothing_of_it(capsys, tmp_path):
    main(["run", "--spill", "29.5", "-88", "--duration", "3h", "--release-duration", "2h", "--quiet",
          "--out", str(tmp_path / "run")])
    assert "release cut short" not in capsys.readouterr().out


@pytest.mark.parametrize(
    ("words", "released", "waiting"),
    [
        # 10 h in steps of 1 h: ten batches, at the starts of the hours 0 to 9.
        (["--duration", "12h", "--release-duration", "10h"], "1001 released 2010-04-20 22:00 to 2010-04-21 07:00", 0),
        (["--duration", "2h", "--release-duration", "10h"], "200 released 2010-04-20 22:00 to 2010-04-20 23:00", 801),
        (["--duration", "3h"], "1001 released at 2010-04-20 22:00", 0),
    ],
    ids=["over-hours", "cut-short", "at-once"],
)
def test_the_summary_says_what_a_physical_run_released_when(capsys, tmp_path, words, released, waiting):
    code = main(["run", "--spill", "29.5", "-88", "--start", "2010-04-20T22:00", "--time-step", "1h",
                 "--diffusivity", "0", *words, "--quiet", "--out", str(tmp_path / "run")])
    lines = capsys.readouterr().out.splitlines()
    assert code in (0, None)
    count = released.split()[0]
    assert f"particles afloat:    {count} = {released} - 0 that drifted off the map" in lines
    assert f"not yet released:    {waiting} of 1001 particles" in lines
    assert not any("placed on the sources" in line or line.startswith("fuel left") for line in lines)


@pytest.mark.parametrize(
    ("words", "message"),
    [
        (["--rate", "50", "--release-duration", "2h"],
         "--release-duration and --rate both set how long the release lasts: give one"),
        (["--release-duration", "2h", "--dt", "3"], "--dt is in the simulator's units"),
    ],
)
def test_release_options_that_disagree_are_refused_in_one_line(capsys, tmp_path, words, message):
    assert main(["run", "--spill", "29.5", "-88", "--steps", "2", "--quiet", "--out", str(tmp_path / "r"),
                 *words]) == 2
    err = capsys.readouterr().err
    assert message in err and err.count("\n") == 1, err


def test_a_rate_sets_the_release_duration():
    scenario = ps.Spill(at=[(29.5, -88.0), (29.2, -88.4)], particles=398, rate=50.0, time_step="1h",
                        duration="1h").scenario()
    # 400 particles, 200 a point at 50 an hour: 4 h.
    assert scenario.release.duration_s == 4 * 3600.0
    assert scenario.release.batches == 4


@pytest.mark.parametrize(
    "where",
    [
        pytest.param(dict(cells=[(60, 40)]), id="a-cell-given"),
        pytest.param(dict(number_of_sources=2), id="cells-drawn"),
        pytest.param(dict(cells=[(60, 40)], at=[(29.5, -88.0)]), id="a-cell-and-a-point"),
    ],
)
def test_oil_starts_in_the_middle_of_a_source_cell_and_goes_to_the_sources_in_turn(where):
    scenario = ps.Spill(time_step="30min", particles=5, steps=1, **where).scenario()
    sim = start(scenario)
    sources = np.array(sim.source_points, dtype=np.float64)
    middles = sources + 0.5
    if "at" in where:
        middles[:, 1] = scenario.georeference.position_of(29.5, -88.0)
    turns = np.arange(sim.contamination_position.shape[1]) % sources.shape[1]
    np.testing.assert_array_equal(sim.contamination_position, middles[:, turns])
    assert sim.contamination_position.shape[1] == sources.shape[1] + 5
    np.testing.assert_array_equal(sim.entry_steps, 0)
