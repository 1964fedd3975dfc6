"""The library's runs and ensembles against the command's: the same options give the same bytes."""

from __future__ import annotations

import numpy as np
import pytest
import xarray as xr
from forcing_files import FORCING_GRID, write_forcing

import pelagrin_spill as ps
from pelagrin_cli.cli import main

RESULTS = ("run.nc", "run.npz", "density.tif")


def _steady(value):
    return lambda lat, lon, hours: value + 0.01 * (lat - 44.0) + 0.02 * hours + 0 * lon


@pytest.fixture
def currents(tmp_path):
    return write_forcing(tmp_path / "currents.nc", east=_steady(0.1), north=_steady(0.05), **FORCING_GRID)


@pytest.fixture
def winds(tmp_path):
    return write_forcing(
        tmp_path / "winds.nc", names=("u10", "v10"), east=_steady(3.0), north=_steady(-2.0), **FORCING_GRID
    )


def _command(capsys, *words) -> None:
    code = main([str(word) for word in words])
    assert code == 0, capsys.readouterr().err


CASES = {
    "uniform wind and current": (
        ["--spill", "44.05", "0.2", "--spill", "44.2", "0.5", "--duration", "5h", "--time-step", "20min",
         "--wind-speed", "8", "--wind-from", "250", "--current", "0.1", "-0.05", "--seed", "7", "--fuel", "80",
         "--rate", "30", "--oil-volume", "2", "--max-thickness", "0.5", "--save-every", "2", "--trajectories"],
        {"at": [(44.05, 0.2), (44.2, 0.5)], "duration": np.timedelta64(5, "h"), "time_step": "20min",
         "wind": (8.0, 250.0), "current": (0.1, -0.05), "seed": 7, "particles": 80, "rate": 30.0,
         "oil_volume": 2.0, "max_thickness": "0.5mm"},
    ),
    "forcing files": (
        ["--spill", "44.05", "0.2", "--currents", "{currents}", "--winds", "{winds}", "--start",
         "2020-03-01T01:00", "--forcing-every", "1h", "--windage", "0.02", "--diffusivity", "4", "--fuel", "60"],
        {"at": [(44.05, 0.2)], "start": np.datetime64("2020-03-01T01:00"), "forcing_every": "1h",
         "windage": 0.02, "diffusivity": 4.0, "particles": 60, "currents": "{currents}", "winds": "{winds}"},
    ),
    "units, Stokes drift and coverage": (
        ["--spill", "44.05", "0.2", "--currents", "{currents}", "--current-units", "cm s-1", "--stokes",
         "{currents}", "--stokes-variables", "uo", "vo", "--outside-coverage", "still", "--fuel", "60"],
        {"at": [(44.05, 0.2)], "particles": 60, "currents": "{currents}", "current_units": "cm s-1",
         "stokes": "{currents}", "stokes_variables": ("uo", "vo"), "outside_coverage": "still"},
    ),
    "Stokes drift from the wind": (
        ["--spill", "44.05", "0.2", "--winds", "{winds}", "--stokes-from-wind", "--windage", "0.015", "--fuel", "60"],
        {"at": [(44.05, 0.2)], "particles": 60, "winds": "{winds}", "stokes_from_wind": True, "windage": 0.015},
    ),
}


@pytest.mark.parametrize("words, fields", CASES.values(), ids=CASES.keys())
def test_the_library_writes_the_commands_files_byte_for_byte(capsys, tmp_path, sea_map, currents, winds, words, fields):
    named = {"{currents}": str(currents), "{winds}": str(winds)}
    words = [named.get(word, word) for word in words]
    fields = {key: named.get(value, value) if isinstance(value, str) else value for key, value in fields.items()}
    save_every = int(words[words.index("--save-every") + 1]) if "--save-every" in words else 1
    tracks = "--trajectories" in words
    _command(capsys, "run", "--map", sea_map, *words, "--quiet", "--out", tmp_path / "command")
    spill = ps.Spill(map=ps.load_map(sea_map), **fields)
    returned = ps.run(spill, tmp_path / "library", save_every=save_every, trajectories=tracks)
    for name in (*RESULTS, *(["trajectories.nc"] if tracks else [])):
        assert (tmp_path / "library" / name).read_bytes() == (tmp_path / "command" / name).read_bytes(), name
    in_memory = ps.run(spill, save_every=save_every, trajectories=tracks)
    with xr.open_dataset(tmp_path / "command" / "run.nc") as written:
        grids = list(written.variables)
        xr.testing.assert_identical(in_memory[grids], written.load())
        xr.testing.assert_identical(returned[grids].load(), written.load())
    if tracks:
        with xr.open_dataset(tmp_path / "command" / "trajectories.nc") as written:
            # The tracks on a time axis of their own: the start and the stored steps.
            assert in_memory.sizes["trajectory_time"] == written.sizes["time"] == in_memory.sizes["time"] + 1
            np.testing.assert_array_equal(in_memory["trajectory_lon"].values, written["lon"].values)
            np.testing.assert_array_equal(in_memory["trajectory"].values, written["trajectory"].values)
    returned.close()


@pytest.mark.parametrize("executor, any_time", [("threads", False), ("threads", True), ("dask", True)])
def test_an_ensemble_gives_the_commands_probability_bit_for_bit(
    capsys, tmp_path, sea_map, currents, request, executor, any_time
):
    words = ["--spill", "44.05", "0.2", "--currents", currents, "--duration", "3h", "--fuel", "40", "--runs", "6",
             "--perturb-currents", "0.05", "--seed", "11", *(["--any-time"] if any_time else [])]
    _command(capsys, "ensemble", "--map", sea_map, *words, "--workers", "1", "--quiet", "--out", tmp_path / "command")
    spill = ps.Spill(map=sea_map, at=[(44.05, 0.2)], duration="3h", particles=40, seed=11).with_forcing(
        currents=currents
    ).with_perturbations(currents=0.05)
    seen = []
    on = {"workers": 2}
    if executor == "dask":
        distributed = pytest.importorskip("distributed")
        on = {"client": distributed.Client(request.getfixturevalue("dask_scheduler"))}
    try:
        probability = ps.run_ensemble(spill, 6, any_time=any_time, progress=lambda *done: seen.append(done), **on)
    finally:
        if executor == "dask":
            on["client"].close()
    assert sorted(seen) == [(done, 6) for done in range(1, 7)]
    with xr.open_dataset(tmp_path / "command" / "ensemble.nc") as written:
        xr.testing.assert_identical(probability, written.load())
        assert probability["probability"].values.tobytes() == written["probability"].values.tobytes()


def test_a_forced_run_reads_each_frame_once_when_it_reaches_it(monkeypatch, tmp_path, sea_map):
    from pelagrin_spill.forcing import files

    day = write_forcing(tmp_path / "day.nc", east=_steady(0.1), north=_steady(0.05), hours=np.arange(0.0, 25.0),
                        **FORCING_GRID)
    steps_done = [0]
    read_when = {}
    reader = files._read_block

    def noted(part, kind, time_indices, bilinear, dataset):
        for index in time_indices:
            assert int(index) not in read_when, f"frame {index} read twice"
            read_when[int(index)] = steps_done[0]
        return reader(part, kind, time_indices, bilinear, dataset)

    def progress(done, total):
        steps_done[0] = done

    monkeypatch.setattr(files, "_read_block", noted)
    spill = ps.Spill(map=sea_map, at=[(44.05, 0.2)], start="2020-03-01T02:00", duration="3h", particles=20)
    result = ps.run(spill.with_forcing(currents=day), progress=progress)
    # Of 25 hourly frames, the six half-hour steps from 02:00 take the fields at their middles, 02:15 to
    # 04:45: frames 2 and 3 before the first step, 4 before the third (at 03:15) and 5 before the fifth.
    assert result.sizes["time"] == 6 and read_when == {2: 0, 3: 0, 4: 2, 5: 4}
    # 04:45: frames 2 and 3 before the first step, 4 before the third (at 03:15) and 5 before the fifth.
    assert result.sizes["time"] == 6 and read_when == {2: 0, 3: 0, 4: 2, 5: 4}


def test_a_frame_of_missing_values_stops_the_run_that_reaches_it_and_leaves_no_file(capsys, tmp_path, sea_map):
    def gap_at_3h(lat, lon, hours):
        return np.where(hours == 3.0, np.nan, 0.1) + 0 * lat

    gap = write_forcing(tmp_path / "gap.nc", east=gap_at_3h, north=gap_at_3h, **FORCING_GRID)
    common = ["run", "--map", sea_map, "--spill", "44.05", "0.2", "--currents", gap, "--quiet"]
    assert main([str(word) for word in [*common, "--duration", "2h", "--out", tmp_path / "before"]]) == 0
    code = main([str(word) for word in [*common, "--out", tmp_path / "through"]])
    assert code == 1 and not (tmp_path / "through").exists()
    assert capsys.readouterr().err.endswith(
        "error: the currents at 2020-03-01 03:00 hold only missing values around the map (gap.nc)\n"
    )
