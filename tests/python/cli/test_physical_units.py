"""Runs described in metres, seconds and degrees: what reaches the simulator, and what is refused."""

from __future__ import annotations

import numpy as np
import pytest

from pelagrin_cli.cli import build_parser, scenario_from_args
from pelagrin_spill.maps.georef import BoundingBox, Georeference
from pelagrin_spill.io.map_file import cell_units_map_path, write_map
from pelagrin_spill.model.simulation import start

# An open sea of 100 x 50 cells at 44 N: cells of 0.02 x 0.01 degrees, about 1.59 x 1.11 km.
OPEN_SEA = Georeference(BoundingBox(44.0, 44.5, 0.0, 2.0), 100, 50)
SPILL = ("44.25", "0.6")  # cell (30, 25): 18 km of sea in every direction
METRE_CASES = [
    pytest.param(["--current", "0.5", "0"], (18_000, 0), id="current-east"),
    pytest.param(["--current", "0", "0.5"], (0, 18_000), id="current-north"),
    # A westerly of 10 m/s at 5% windage is 0.5 m/s towards the east.
    pytest.param(["--wind-speed", "10", "--wind-from", "270", "--windage", "0.05"], (18_000, 0), id="wind-from-west"),
]


@pytest.fixture
def open_sea_map(tmp_path):
    path = tmp_path / "open.csv"
    write_map(path, np.ones((100, 50), dtype=np.int32), OPEN_SEA)
    return path


def _scenario(*args):
    return scenario_from_args(build_parser().parse_args(["run", *map(str, args)]))


@pytest.mark.parametrize(("drift", "metres"), METRE_CASES)
def test_drift_of_ten_hours_in_metres(open_sea_map, drift, metres):
    # Every particle leaves the source in the first step (a huge rate, a small
    # fuel) and no cell is ever full, so the centre of mass follows the drift
    # alone; the walk of K = 1 m^2/s spreads each particle by 268 m in 10 h,
    # which leaves about 13 m of noise on the mean of 401 particles.
    scenario = _scenario(
        "--map", open_sea_map, "--spill", *SPILL, "--time-step", "30min", "--diffusivity", "1",
        "--rate", "3600000", "--fuel", "400", "--cap", "100000", *drift,
    )  # fmt: skip
    assert scenario.parameters.dt == 1800.0
    sim = start(scenario)
    sim.step()
    before = np.array(sim.contamination_position).mean(axis=1)
    for _ in range(20):  # 10 hours
        sim.step()
    positions = np.array(sim.contamination_position)
    assert positions.shape == (2, 401)
    moved = (positions.mean(axis=1) - before) * [OPEN_SEA.cell_width_m, OPEN_SEA.cell_height_m]
    np.testing.assert_allclose(moved, metres, atol=100)


def test_done_when_options_reach_the_simulator_in_its_units():
    # On a latitude-longitude map, where each velocity component is divided by its own cell size.
    scenario = _scenario(
        "--map", cell_units_map_path(), "--spill", "28.74", "-88.39", "--duration", "48h", "--time-step", "30min", "--diffusivity", "10",
        "--windage", "0.03", "--wind-speed", "8", "--wind-from", "135",
    )  # fmt: skip
    georef = scenario.georeference
    p = scenario.parameters
    assert scenario.steps == 96
    assert (p.dt, p.kw, p.kc, p.number_of_sources) == (1800.0, 0.03, 1.0, 1)
    assert p.gamma == pytest.approx(np.sqrt(3 * 10 * 1800 / (georef.cell_width_m**2 + georef.cell_height_m**2)))
    assert p.flow == 50.0  # 100 per hour, the default rate
    # From 135 degrees: towards the north-west, 8 / sqrt(2) m/s each way.
    east, north = 8 / np.sqrt(2), 8 / np.sqrt(2)
    assert scenario.wind == pytest.approx((-east / georef.cell_width_m, north / georef.cell_height_m))
    np.testing.assert_array_equal(scenario.sources, [[77], [22]])


def test_raw_units_stay_as_they_were():
    scenario = _scenario("--wind", "0.5", "-1", "--gamma", "2", "--spill", "28.74", "-88.39")
    assert scenario.physical is None
    assert scenario.wind == (0.5, -1.0)
    assert (scenario.parameters.dt, scenario.parameters.gamma, scenario.steps) == (10.0, 2.0, 200)
    np.testing.assert_array_equal(scenario.sources, [[77], [22]])


BAD = [
    (["--time-step", "0min"], "argument --time-step: '0min' is not a positive duration"),
    (["--time-step", "30"], "argument --time-step: '30' is not a duration such as 30min"),
    (["--time-step", "0.5s"], "argument --time-step: '0.5s' is not a time step of a second or more"),
    (["--duration", "two days"], "argument --duration: 'two days' is not a duration"),
    (["--duration", "9999999999d"], "--duration is 479999999952 time steps, more than"),
    (["--start", "yesterday"], "argument --start: 'yesterday' is not an ISO date"),
    (["--diffusivity", "-1"], "argument --diffusivity: '-1' is not a number >= 0"),
    (["--diffusivity", "nan"], "argument --diffusivity: 'nan' is not a finite number"),
    (["--windage", "3"], "argument --windage: '3' is not a share between 0 and 1"),
    (["--wind-speed", "5"], "--wind-speed and --wind-from go together"),
    (["--wind-speed", "5", "--wind-from", "-10"], "argument --wind-from: '-10' is not a direction"),
    (["--current", "1", "x"], "argument --current: 'x' is not a number"),
    (["--rate", "-3"], "argument --rate: '-3' is not a rate above 0"),
    (["--spill", "10", "10"], "--spill 10 10: 10 N 10 E lies outside the map's box (latitude 28.2 to 30.7"),
    (["--spill", "29.7", "-90"], "--spill 29.7 -90 falls on land; the nearest sea is"),
    (["--spill", "29", "-90.7"], "--spill 29 -90.7: 29 N 90.7 W lies outside the map's box"),
    (["--spill", "29", "200"], "argument --spill: '200' is not a latitude or longitude"),
    (["--spill", "29", "-88", "--sources", "2"], "--number-of-sources 2 disagrees with the 1"),
    (["--diffusivity", "1", "--gamma", "2"], "--gamma is in the simulator's units and cannot be mixed with"),
    (["--wind-speed", "5", "--wind-from", "0", "--wind", "1", "1"], "--wind is in the simulator's units"),
    (["--rate", "5", "--triangular"], "--triangular is in the simulator's units"),
    (["--duration", "4h", "--steps", "3"], "--steps and --duration both set the length of the run"),
    (["--map", "bay.csv", "--diffusivity", "1"], "--diffusivity needs a georeferenced map, and bay.csv has none"),
    (["--map", "bay.csv", "--spill", "29", "-88"], "--spill needs a georeferenced map, and bay.csv has none"),
]


@pytest.mark.parametrize("command", ["run", "ensemble"])
@pytest.mark.parametrize(("args", "message"), BAD, ids=[" ".join(args) for args, _ in BAD])
def test_bad_physical_options_end_in_one_line_and_exit_2(pelagrin_cmd, bay_map, monkeypatch, command, args, message):
    monkeypatch.chdir(bay_map.parent)
    result = pelagrin_cmd(command, *args, "--out", "out")
    assert result.code == 2
    assert message in result.err
    assert len(result.err.strip().splitlines()) == 1, result.err
