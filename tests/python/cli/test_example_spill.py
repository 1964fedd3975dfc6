"""``pelagrin run`` told nothing of its scenario runs the example spill; ``--cell-units`` the simulator's own."""

from __future__ import annotations

import hashlib
import json
from pathlib import Path

import numpy as np
import pytest
import xarray as xr

from pelagrin_cli.cli import build_parser, scenario_from_args
from pelagrin_spill.model.example_spill import EXAMPLE_SITE
from pelagrin_spill.forcing.example import shipped_example_forcing
from pelagrin_spill.io.map_file import cell_units_map_path, default_map_path
from pelagrin_spill.maps.spill_map import load_map
from pelagrin_spill.maps.projected_grid import ProjectedGrid

# Every array of run.npz (names, dtypes, shapes, bytes) of `pelagrin run` with no option as it was
# when that run was in cell units: `pelagrin run --cell-units` must reproduce it bit for bit.
CELL_UNIT_RUN_ARRAYS = "5aa990c55019cb4bfbe202af28ef333702e655bec67a9882070a8cc9bd20fe61"


def _arrays_digest(npz_path) -> str:
    digest = hashlib.sha256()
    with np.load(npz_path) as npz:
        for name in sorted(npz.files):
            array = npz[name]
            digest.update(name.encode())
            digest.update(str(array.dtype).encode())
            digest.update(repr(array.shape).encode())
            digest.update(np.ascontiguousarray(array).tobytes())
    return digest.hexdigest()


def _scenario(*args: str):
    return scenario_from_args(build_parser().parse_args(["run", *args]))


def test_a_run_given_no_option_is_a_named_oil_under_the_example_forcing_in_real_units(
    pelagrin_cmd, tmp_path, monkeypatch
):
    monkeypatch.chdir(tmp_path)
    result = pelagrin_cmd("run", "--quiet")
    assert result.code == 0, result.err
    out = tmp_path / "pelagrin-out" / "run"
    lines = result.out.splitlines()
    assert lines[0] == "pelagrin run: default map (151 x 100 cells, 11409 sea), 144 steps, seed 1"
    assert not any(line.startswith("warning:") for line in lines)  # square cells: nothing off square
    assert "forcing: currents from example_currents.nc, winds from example_winds.nc" in result.out
    assert "oil released:        4175.350 t of BRENT MIX, EXXON (of 4175.350 t spilled, 5000 m3, water at 22 C)" in lines
    # 1001 particles at 15 an hour: 66.7 h, the last batch at the start of the step 66.5 h in.
    released = "particles afloat:    1001 = 1001 released 2010-04-22 00:00 to 2010-04-24 18:30 - 0 that drifted off"
    assert any(line.startswith(released) for line in lines), lines[:4]
    assert (out / "budget.png").stat().st_size > 10_000 and (out / "density.tif").exists()
    with xr.open_dataset(out / "run.nc") as ds:
        assert (ds.x.units, ds.y.units, ds.lat.units, ds.lon.units) == ("m", "m", "degrees_north", "degrees_east")
        assert str(ds.time.values[-1]).startswith("2010-04-25T00:00")
        budget = sum(float(ds[name][-1]) for name in ("oil_afloat", "oil_evaporated", "oil_dispersed",
                                                      "oil_stranded", "oil_off_map"))  # fmt: skip
        assert budget == pytest.approx(float(ds.oil_released[-1]), rel=1e-9)
        assert float(ds.oil_evaporated[-1]) > 0 and float(ds.oil_dispersed[-1]) > 0
        # The forcing shipped with the package is named within it, with its digest, not by where it is installed.
        for kind, path in zip(("currents", "winds"), shipped_example_forcing()):
            name = f"pelagrin_spill/forcing/data/{Path(path).name}"
            assert json.loads(ds.attrs[f"parameter_forcing_{kind}"]) == [name]
            digest = hashlib.sha256(Path(path).read_bytes()).hexdigest()
            assert json.loads(ds.attrs[f"parameter_forcing_{kind}_sha256"]) == {name: digest}
        installed = str(Path(shipped_example_forcing()[0]).resolve().parents[2])
        assert not any(installed in str(value) for value in ds.attrs.values())
    with np.load(out / "run.npz") as npz:
        parameters = json.loads(str(npz["parameters"]))
    assert (parameters["time_step_s"], parameters["oil"], parameters["sources"]) == (1800.0, "brent", [[78, 22]])


def test_the_cell_unit_option_gives_the_earlier_default_run_bit_for_bit(pelagrin_cmd, tmp_path):
    result = pelagrin_cmd("run", "--cell-units", "--quiet", "--out", tmp_path)
    assert result.code == 0, result.err
    assert result.out.startswith("pelagrin run: default map (150 x 100 cells, 11433 sea), 200 steps, seed 1\n")
    assert "oil released" not in result.out and not (tmp_path / "budget.png").exists()
    assert _arrays_digest(tmp_path / "run.npz") == CELL_UNIT_RUN_ARRAYS


@pytest.mark.parametrize(
    ("args", "steps", "seed", "fuel"),
    [([], 144, 1, 1000), (["--steps", "6", "--seed", "4"], 6, 4, 1000), (["--duration", "1d", "--fuel", "300"], 48, 1, 300)],
    ids=["nothing", "steps-and-seed", "duration-and-fuel"],
)
def test_length_seed_and_fuel_keep_the_example_spill(args, steps, seed, fuel):
    scenario = _scenario(*args)
    assert scenario.physical is not None and scenario.physical.spilled is not None
    assert scenario.forcing is not None and isinstance(scenario.georeference, ProjectedGrid)
    assert (scenario.steps, scenario.seed, scenario.parameters.source_fuel) == (steps, seed, fuel)
    assert scenario.georeference.source_cell(*EXAMPLE_SITE) == tuple(scenario.sources[:, 0])


@pytest.mark.parametrize(
    ("args", "physical", "installed_map"),
    [
        (["--cell-units", "--steps", "6"], False, cell_units_map_path()),
        (["--source", "77", "21"], False, cell_units_map_path()),
        (["--dt", "2"], False, cell_units_map_path()),
        (["--spill", "28.74", "-88.39", "--wind-speed", "8", "--wind-from", "135"], True, default_map_path()),
    ],
    ids=["cell-units", "a-source-cell", "a-simulator-option", "a-physical-spill-of-ones-own"],
)
def test_any_other_option_describes_a_scenario_of_ones_own(args, physical, installed_map):
    scenario = _scenario(*args)
    assert (scenario.physical is not None) == physical
    assert scenario.forcing is None and (scenario.physical is None or scenario.physical.spilled is None)
    np.testing.assert_array_equal(scenario.grid, load_map(installed_map).grid)
