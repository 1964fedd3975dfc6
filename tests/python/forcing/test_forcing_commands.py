"""``pelagrin run`` and ``ensemble`` driven by forcing files: drift in metres, records, refusals, members."""

from __future__ import annotations

import json

import numpy as np
import pytest
import xarray as xr
from forcing_files import FORCING_GRID, SEA_BOX, SEA_COLS, SEA_ROWS, write_forcing

from pelagrin_cli.cli import main
from pelagrin_spill.maps.georef import BoundingBox, Georeference
from pelagrin_spill.io.map_file import write_map

SEA = Georeference(BoundingBox(*SEA_BOX), SEA_COLS, SEA_ROWS)
SPILL = ["--spill", "44.05", "0.2"]  # cell (10, 5)
QUICK = ["--quiet", "--time-step", "30min", "--fuel", "60", "--rate", "40"]


def _turning_east(lat, lon, hours):
    return np.where(hours > 5.0, 0.0, 0.5) + 0 * lat


def _turning_north(lat, lon, hours):
    return np.where(hours > 5.0, 0.5, 0.0) + 0 * lat


def _steady(value):
    return lambda lat, lon, hours: value + 0.01 * (lat - 44.0) + 0 * lon + 0 * hours


@pytest.fixture
def currents(tmp_path):
    return write_forcing(
        tmp_path / "currents.nc", east=_steady(0.1), north=_steady(0.05), hours=np.arange(0.0, 7.0), **FORCING_GRID
    )


@pytest.fixture
def winds(tmp_path):
    return write_forcing(
        tmp_path / "winds.nc",
        names=("u10", "v10"),
        east=_steady(3.0),
        north=_steady(-2.0),
        hours=np.arange(0.0, 7.0),
        **FORCING_GRID,
    )


def pelagrin(capsys, *args):
    try:
        code = main([str(a) for a in args])
    except SystemExit as stopped:
        code = stopped.code
    captured = capsys.readouterr()
    return code, captured.out, captured.err


def _npz(folder):
    with np.load(folder / "run.npz") as npz:
        return {name: npz[name] for name in npz.files}


def test_a_current_that_turns_north_halfway_bends_the_spill_in_metres(capsys, tmp_path, sea_map):
    path = write_forcing(
        tmp_path / "turn.nc", east=_turning_east, north=_turning_north, hours=np.arange(0.0, 11.0), **FORCING_GRID
    )
    out = tmp_path / "out"
    # Every particle is released at the spill point at the start; the walk of 1 m^2/s adds some 15 m of noise
    # to their mean.
    code, printed, err = pelagrin(
        capsys, "run", "--map", sea_map, *SPILL, "--currents", path, "--quiet", "--time-step", "30min",
        "--diffusivity", "1", "--fuel", "400", "--cap", "100000", "--out", out,
    )  # fmt: skip
    assert code == 0, err
    assert "20 steps" in printed  # from the forcing's first time to its last, 10 h
    particles = _npz(out)["particles"]
    spilled_at = SEA.position_of(float(SPILL[1]), float(SPILL[2]))
    moved = (particles.mean(axis=1) - spilled_at) * [SEA.cell_width_m, SEA.cell_height_m]
    # From 0 h to 10 h: 0.5 m/s east until 5 h, north from 6 h, a linear turn in between.
    np.testing.assert_allclose(moved, [0.5 * 5.5 * 3600, 0.5 * 4.5 * 3600], atol=100)


def test_the_same_seed_and_files_give_identical_results_that_name_the_files(capsys, tmp_path, sea_map, currents, winds):
    folders = [tmp_path / "first", tmp_path / "second"]
    for out in folders:
        code, printed, err = pelagrin(
            capsys, "run", "--map", sea_map, *SPILL, *QUICK, "--currents", currents, "--winds", winds, "--out", out
        )
        assert code == 0, err
    assert (folders[0] / "run.nc").read_bytes() == (folders[1] / "run.nc").read_bytes()
    with xr.open_dataset(folders[0] / "run.nc") as result:
        assert json.loads(result.attrs["parameter_forcing_currents"]) == [str(currents)]
        assert json.loads(result.attrs["parameter_forcing_winds"]) == [str(winds)]
        assert result.attrs["parameter_start"] == "2020-03-01T00:00:00" and result.sizes["time"] == 12
        assert result["particle_count"].sum() > 0
    assert "12 steps" in printed
    forcing = "forcing: currents from currents.nc, winds from winds.nc; 2020-03-01 00:00 to 2020-03-01 06:00 UTC"
    assert f"{forcing}; fields updated every step\n" in printed


@pytest.mark.parametrize(
    "options, code, message",
    [
        (["--currents", "absent.nc"], 1, "currents file absent.nc does not exist"),
        (["--currents", "{currents}", "--current", "0.1", "0"], 2, "--current and --currents both give the currents"),
        (["--winds", "{winds}", "--wind-speed", "5", "--wind-from", "90"], 2, "--wind-speed and --winds both"),
        (["--currents", "{currents}", "--dt", "10"], 2, "--dt is in the simulator's units and cannot be mixed with"),
        (["--forcing-every", "1h"], 2, "--forcing-every needs --currents or --winds"),
        (["--currents", "{currents}", "--stokes", "{currents}", "--stokes-from-wind"], 2, "--stokes-from-wind estimates the Stokes drift where no wave files give it"),
        (["--currents", "{currents}", "--start", "2020-02-29T23:00"], 1, "the run from 2020-02-29 23:00 to 2020-03-01 06:00 is not inside the time span of the currents, 2020-03-01 00:00 to 2020-03-01 06:00"),
        (["--currents", "{currents}", "--duration", "7h"], 1, "to 2020-03-01 07:00 is not inside the time span"),
        (["--currents", "{currents}", "--start", "2020-03-01T06:00"], 1, "leave no whole time step of 1800 s after the start 2020-03-01 06:00"),
        (["--currents", "{winds}"], 1, "holds no eastward and northward currents"),
    ],
    ids=["missing-file", "current-and-currents", "wind-and-winds", "raw-units", "every-without-files", "stokes-from-files-and-wind", "starts-early", "ends-late", "no-step-left", "winds-as-currents"],
)  # fmt: skip
def test_unusable_forcing_is_refused_in_one_line(capsys, tmp_path, sea_map, currents, winds, options, code, message):
    given = [o.format(currents=currents, winds=winds) for o in options]
    got, _, err = pelagrin(capsys, "run", "--map", sea_map, *SPILL, *QUICK, *given, "--out", tmp_path / "out")
    assert got == code
    assert len(err.strip().splitlines()) == 1 and message in err, err


def test_variables_named_on_the_command_line_and_assumed_units_are_said(capsys, tmp_path, sea_map, currents):
    odd = write_forcing(
        tmp_path / "odd.nc", names=("ssu", "ssv"), units="", east=_steady(0.1), north=_steady(0.05),
        hours=np.arange(0.0, 7.0), **FORCING_GRID,
    )  # fmt: skip
    code, printed, err = pelagrin(
        capsys, "run", "--map", sea_map, *SPILL, *QUICK, "--currents", odd, "--current-variables", "ssu", "ssv",
        "--out", tmp_path / "named",
    )  # fmt: skip
    assert code == 0, err
    assert (
        "forcing: currents from odd.nc; 2020-03-01 00:00 to 2020-03-01 06:00 UTC; fields updated every step; "
        "currents ssu and ssv declare no units: taken as m/s\n"
    ) in printed
    recorded = json.loads(str(_npz(tmp_path / "named")["parameters"]))
    assert recorded["forcing_notes"] == ["currents ssu and ssv declare no units: taken as m/s"]
    code, _, err = pelagrin(
        capsys, "run", "--map", sea_map, *SPILL, *QUICK, "--currents", currents, "--out", tmp_path / "std"
    )
    assert code == 0, err
    np.testing.assert_array_equal(_npz(tmp_path / "named")["density"], _npz(tmp_path / "std")["density"])

    code, printed, err = pelagrin(
        capsys, "run", "--map", sea_map, "--wind-variables", "u", "v", "--out", tmp_path / "x"
    )
    assert (code, printed) == (2, "")
    assert err == "pelagrin run: error: --wind-variables names variables in the --winds files: give those too\n"


def test_the_picture_draws_the_files_currents_at_each_frames_time(tmp_path, sea_map):
    from pelagrin_cli.cli import build_parser, scenario_from_args
    from pelagrin_spill.pictures.layers import arrow_cells
    from pelagrin_spill.runs.picture_recorder import _currents_drawn

    path = write_forcing(
        tmp_path / "turn.nc", east=_turning_east, north=_turning_north, hours=np.arange(0.0, 11.0), **FORCING_GRID
    )
    args = build_parser().parse_args(["run", "--map", str(sea_map), *SPILL, *QUICK, "--currents", str(path)])
    scenario = scenario_from_args(args)
    ax, _ = arrow_cells(SEA.cols, SEA.rows)
    for step, (east, north) in ((4, (0.5, 0.0)), (16, (0.0, 0.5))):  # 2 h and 8 h after the start
        u, v = _currents_drawn(scenario, step)
        np.testing.assert_allclose(u, np.full(ax.shape, east), atol=1e-12)
        np.testing.assert_allclose(v, np.full(ax.shape, north), atol=1e-12)
    uniform = scenario_from_args(
        build_parser().parse_args(["run", "--map", str(sea_map), *SPILL, *QUICK, "--current", "0.2", "-0.1"])
    )
    u, v = _currents_drawn(uniform, 1)
    assert (u.shape, float(u.min()), float(u.max()), float(v.min()), float(v.max())) == (ax.shape, 0.2, 0.2, -0.1, -0.1)
    calm = scenario_from_args(build_parser().parse_args(["run", "--map", str(sea_map), *SPILL, *QUICK]))
    assert _currents_drawn(calm, 1) is None


def test_forcing_needs_a_georeferenced_map(capsys, tmp_path, currents):
    plain = tmp_path / "plain.csv"
    write_map(plain, np.ones((8, 8), dtype=np.int32))
    code, _, err = pelagrin(capsys, "run", "--map", plain, "--currents", currents, "--out", tmp_path / "out")
    assert code == 2 and "--currents needs a georeferenced map" in err


def test_ensemble_members_are_perturbed_by_their_seeds_alike_on_any_executor(
    capsys, tmp_path, sea_map, currents, winds, dask_scheduler
):
    common = ["--map", sea_map, *SPILL, *QUICK, "--currents", currents, "--winds", winds, "--runs", "6", "--any-time"]
    runs = {
        "plain": [],
        "perturbed-1": ["--perturb-wind", "3", "--perturb-currents", "0.2", "--workers", "1"],
        "perturbed-2": ["--perturb-wind", "3", "--perturb-currents", "0.2", "--workers", "2"],
        "perturbed-dask": ["--perturb-wind", "3", "--perturb-currents", "0.2", "--scheduler", dask_scheduler],
    }
    hits = {}
    for name, options in runs.items():
        code, _, err = pelagrin(capsys, "ensemble", *common, *options, "--out", tmp_path / name)
        assert code == 0, err
        with np.load(tmp_path / name / "ensemble.npz") as npz:
            hits[name] = npz["hits"]
    assert np.array_equal(hits["perturbed-1"], hits["perturbed-2"])
    assert np.array_equal(hits["perturbed-1"], hits["perturbed-dask"])
    # Perturbed members spread further than members that differ only in their random walk.
    assert np.count_nonzero(hits["perturbed-1"]) > np.count_nonzero(hits["plain"])


def test_forced_members_run_in_processes_to_the_bits_and_the_log_of_one_worker(
    capsys, monkeypatch, tmp_path, currents, winds
):
    # Twelve sea cells under a cap of one: members' moves into full cells find no room, and each search
    # that fails prints a line, which the processes must write into the ensemble's own log.
    small = tmp_path / "small.csv"
    write_map(small, np.ones((4, 3), dtype=np.int32), Georeference(BoundingBox(*SEA_BOX), 4, 3))
    common = ["--map", small, *SPILL, *QUICK, "--cap", "1", "--currents", currents, "--winds", winds, "--runs", "5"]
    from pelagrin_spill.runs import executors

    in_processes = []
    original = executors.on_processes
    monkeypatch.setattr(executors, "on_processes", lambda *args: in_processes.append(args[3]) or original(*args))
    seen = {}
    for workers in (1, 3):
        out = tmp_path / f"workers-{workers}"
        code, printed, err = pelagrin(capsys, "ensemble", *common, "--workers", workers, "--out", out)
        assert code == 0, err
        notices = [line for line in printed.splitlines() if "times:" in line]
        seen[workers] = (out / "ensemble.npz").read_bytes(), sorted((out / "native.log").read_text().splitlines()), notices
    assert in_processes == [3]
    assert seen[3] == seen[1]
    assert seen[1][1] and seen[1][2]  # the members did print
