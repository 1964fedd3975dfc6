"""``pelagrin run``: the files it writes, and that they hold what the simulator computed."""

from __future__ import annotations

import contextlib
import io
import json
import re

import numpy as np
import pelagrin
import pytest
from PIL import Image

from pelagrin_cli.cli import main
from pelagrin_spill.io.map_file import write_map
from pelagrin_spill.runs.with_files import gif_steps

STEPS = 12
QUICK = ["--steps", str(STEPS), "--quiet"]  # few steps on a small map: well under a second
SOURCES = ["--source", "2", "3", "--source", "20", "1"]
SOURCE_POINTS = np.array([[2, 20], [3, 1]], dtype=np.int32)


@pytest.fixture(scope="module")
def finished_run(tmp_path_factory, bay_grid):
    """One run with a GIF, shared by the tests that only read its files."""
    folder = tmp_path_factory.mktemp("run")
    bay_map = folder / "bay.csv"
    write_map(bay_map, bay_grid)
    out = folder / "out"
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        code = main(
            [
                "run",
                "--map",
                str(bay_map),
                *QUICK,
                "--seed",
                "9",
                "--wind",
                "0.3",
                "-0.2",
                *SOURCES,
                "--gif",
                "--out",
                str(out),
            ]
        )
    assert code == 0
    return printed.getvalue(), out


def test_run_writes_pictures_and_data_of_the_expected_shapes(finished_run, bay_grid):
    printed, out = finished_run
    cols, rows = bay_grid.shape
    with np.load(out / "run.npz") as npz:
        assert npz["density"].shape == (STEPS, cols, rows)
        assert npz["density"].dtype == np.int32
        assert npz["normalized_density"].shape == (cols, rows)
        np.testing.assert_array_equal(npz["map"], bay_grid)
        parameters = json.loads(str(npz["parameters"]))
    assert parameters["seed"] == 9 and parameters["steps"] == STEPS and parameters["wind"] == [0.3, -0.2]
    assert parameters["sources"] == [[2, 3], [20, 1]] and parameters["number_of_sources"] == 2
    assert parameters["dt"] == 10.0 and parameters["source_fuel"] == 1000  # the class defaults

    with Image.open(out / "density.png") as png:
        assert png.format == "PNG" and png.width > 300 and png.height > 200
    with Image.open(out / "run.gif") as gif:
        assert gif.n_frames == len(gif_steps(STEPS))
    for label in ("particles afloat", "fuel left", "cells at the cap", "sea reached", "density.png"):
        assert label in printed
    # The particles afloat are accounted for in one sentence, starting with one particle per source.
    afloat, start, emitted, gone = map(
        int,
        re.search(
            r"afloat: +(\d+) = (\d+) placed on the sources at the start \+ (\d+) emitted - (\d+) that", printed
        ).groups(),
    )
    assert start == 2 and emitted > 0 and afloat == start + emitted - gone


def test_recorded_density_is_the_simulators_own_readout(finished_run, bay_grid):
    _, out = finished_run
    sim = pelagrin.pelagrin(bay_grid, _random_seed=9, _number_of_sources=2)
    sim.reset(_seed=9, _wind_speed=np.array([0.3, -0.2]), _source_points_pos=SOURCE_POINTS)
    with np.load(out / "run.npz") as npz:
        for step in range(STEPS):
            sim.step()
            np.testing.assert_array_equal(npz["density"][step], sim.density, err_msg=f"step {step + 1}")
        np.testing.assert_array_equal(npz["normalized_density"], sim.get_normalized_density(gaussian=True))
        np.testing.assert_array_equal(npz["particles"], sim.contamination_position)
        np.testing.assert_array_equal(npz["source_points"], SOURCE_POINTS)
        summary = json.loads(str(npz["summary"]))
    assert summary["particles_afloat"] == sim.contamination_position.shape[1]
    assert summary["cells_at_cap"] == int(np.count_nonzero(np.asarray(sim.density) >= 5))


def test_same_seed_gives_identical_files_and_another_seed_does_not(pelagrin_cmd, bay_map, tmp_path):
    def npz_bytes(name: str, seed: int) -> bytes:
        out = tmp_path / name
        assert pelagrin_cmd("run", "--map", bay_map, *QUICK, "--seed", seed, "--out", out).code == 0
        return (out / "run.npz").read_bytes()

    first = npz_bytes("a", 3)
    assert npz_bytes("b", 3) == first
    assert npz_bytes("c", 4) != first


def test_run_in_cell_units_uses_the_default_map(pelagrin_cmd, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    result = pelagrin_cmd("run", "--cell-units", "--quiet")
    assert result.code == 0, result.err
    assert "default map" in result.out
    assert (tmp_path / "pelagrin-out" / "run" / "density.png").stat().st_size > 10_000
    with np.load(tmp_path / "pelagrin-out" / "run" / "run.npz") as npz:
        assert npz["density"].shape[0] == 200
        assert npz["density"][-1].sum() > 0


def test_simulator_prints_go_to_the_log_not_the_terminal(tmp_path, capfd):
    # On a one-cell sea most spawns fall outside the map, and the simulator says so each time.
    one_cell = tmp_path / "one.csv"
    one_cell.write_text("1\n")
    out = tmp_path / "out"
    assert main(["run", "--map", str(one_cell), *QUICK, "--out", str(out)]) == 0
    terminal = capfd.readouterr().out
    log = (out / "native.log").read_text()
    assert "spawned outside map" in log
    assert "spawned outside map" not in terminal
    # The terminal explains the notices in plain words, counts them, and points to the log.
    spawns = log.count("spawned outside map")
    assert f"simulator notices:   {spawns} times: a new particle would have started outside the map" in terminal
    assert f"the simulator's own {len(log.splitlines())} lines are in {out / 'native.log'}" in terminal
