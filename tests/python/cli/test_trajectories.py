"""trajectories.nc and the fates of the particles: every track read back by xarray and by the
peers' reader, and who left the map by release time, against what the simulator shows."""

from __future__ import annotations

import json
import warnings

import numpy as np
import pytest
import xarray as xr

from pelagrin_cli.cli import build_parser, scenario_from_args
from pelagrin_spill.model.simulation import start

# A strong wind from the south-west carries the oil of the eastern spill off the map within the run.
WINDY = [
    "--spill", "47.02", "-2.98", "--spill", "47.04", "-2.79", "--time-step", "20min", "--steps", "30",
    "--start", "2010-04-20T22:00", "--wind-speed", "15", "--wind-from", "240", "--current", "0.3", "0.0",
    "--diffusivity", "20", "--rate", "30", "--fuel", "60", "--seed", "4", "--quiet", "--save-every", "4",
]  # fmt: skip


@pytest.fixture(scope="module")
def windy_run(tmp_path_factory, georeferenced_bay):
    """The files of a windy run with --trajectories, and the same run replayed by hand, step by step."""
    from pelagrin_cli.cli import main

    out = tmp_path_factory.mktemp("windy")
    args = ["--map", str(georeferenced_bay), *WINDY]
    assert main(["run", *args, "--trajectories", "--out", str(out)]) == 0
    scenario = scenario_from_args(build_parser().parse_args(["run", *args]))
    sim = start(scenario)
    # Afloat after each step: id -> position; and each id's release step, at whose start it was put on the
    # water (from the simulator's views).
    afloat = [dict(zip(np.asarray(sim.particle_ids).tolist(), np.array(sim.contamination_position).T))]
    entered = dict(zip(np.asarray(sim.particle_ids).tolist(), np.asarray(sim.entry_steps).tolist()))
    for step in range(1, scenario.steps + 1):
        scenario.before_step(sim, step)
        entered.update(zip(np.asarray(sim.particle_ids).tolist(), np.asarray(sim.entry_steps).tolist()))
        sim.step()
        afloat.append(dict(zip(np.asarray(sim.particle_ids).tolist(), np.array(sim.contamination_position).T)))
    return out, afloat, entered


def _lonlat(position):
    return -3.0 + max(position[0], 0.0) * 0.01, 47.0 + max(position[1], 0.0) * 0.01


def test_every_track_reads_back_as_the_particles_drifted(windy_run):
    out, afloat, entered = windy_run
    with xr.open_dataset(out / "trajectories.nc") as ds:
        assert ds.attrs["featureType"] == "trajectory" and ds.attrs["Conventions"] == "CF-1.8"
        assert ds.lon.dims == ds.lat.dims == ds.status.dims == ("trajectory", "time")
        assert ds.trajectory.attrs["cf_role"] == "trajectory_id"
        np.testing.assert_array_equal(ds.step, [0, 4, 8, 12, 16, 20, 24, 28, 30])
        np.testing.assert_array_equal(ds.time, np.datetime64("2010-04-20T22:00") + 20 * ds.step.values.astype(
            "timedelta64[m]"))
        assert ds.sizes["trajectory"] == 2 + 60  # one placed on each source, then the fuel
        lon, lat, status = ds.lon.values, ds.lat.values, ds.status.values
        released = {}
        for step, now in enumerate(afloat):
            for particle in now:
                released.setdefault(particle, step)
        gone_at = {p: next((s for s in range(r, len(afloat)) if p not in afloat[s]), None) for p, r in released.items()}
        left_seen = 0
        for column, step in enumerate(ds.step.values):
            before = ds.step.values[column - 1] if column else -1
            for particle in range(ds.sizes["trajectory"]):
                if particle in afloat[step]:
                    expected = np.float32(_lonlat(afloat[step][particle]))
                    assert (lon[particle, column], lat[particle, column]) == tuple(expected), (particle, step)
                    assert status[particle, column] == 0
                elif gone_at.get(particle) is not None and before < gone_at[particle] <= step:
                    # It left since the last stored time: its record says so, where it was last seen (at the
                    # step before it left), and nothing follows.
                    assert ds.left_map_step.values[particle] == gone_at[particle]
                    assert status[particle, column] == 1
                    last = np.float32(_lonlat(afloat[gone_at[particle] - 1][particle]))
                    assert (lon[particle, column], lat[particle, column]) == tuple(last)
                    assert np.all(np.isnan(lon[particle, column + 1 :]))
                    left_seen += 1
                else:
                    assert np.isnan(lon[particle, column]) and np.isnan(status[particle, column])  # masked
        assert left_seen > 10  # the wind blew many particles off the map
        for particle in range(ds.sizes["trajectory"]):
            if particle in entered:
                assert ds.release_step.values[particle] == entered[particle]
            else:
                assert np.isnan(ds.release_step.values[particle])  # never released: masked


def test_run_nc_and_the_summary_tell_who_left_the_map_by_release_time(windy_run):
    out, afloat, released = windy_run
    # Released at the start of the step after `step`, so afloat after it first.
    left = {particle: next(s for s in range(step + 1, len(afloat)) if particle not in afloat[s])
            for particle, step in released.items() if particle not in afloat[-1]}
    with xr.open_dataset(out / "run.nc") as ds:
        steps = sorted(set(released.values()))
        np.testing.assert_array_equal(ds.release_step, steps)
        for index, step in enumerate(steps):
            members = [p for p, s in released.items() if s == step]
            gone = [p for p in members if p in left]
            assert ds.released.values[index] == len(members)
            assert ds.left_map.values[index] == len(gone)
            assert ds.left_map_share.values[index] == pytest.approx(len(gone) / len(members))
            if gone:
                hours = np.median([(left[p] - step) * 20 / 60 for p in gone])
                assert ds.left_map_median_hours.values[index] == pytest.approx(hours)
            else:
                assert np.isnan(ds.left_map_median_hours.values[index])
        np.testing.assert_array_equal(ds.release_time, np.datetime64("2010-04-20T22:00") + 20 * np.array(
            steps).astype("timedelta64[m]"))
        summary = {key[len("summary_"):]: value for key, value in ds.attrs.items() if key.startswith("summary_")}
        assert summary["particles_at_start"] + summary["particles_emitted"] - summary["particles_afloat"] == len(left)


def test_the_peers_reader_opens_the_trajectories(windy_run):
    out, *_ = windy_run
    # OpenDrift, from PyPI, in the test extra; its own imports warn about their dependencies' changes.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        opendrift = pytest.importorskip("opendrift")
        model = opendrift.open(str(out / "trajectories.nc"))
    with xr.open_dataset(out / "trajectories.nc") as ds:
        np.testing.assert_array_equal(model.result.lon.values, ds.lon.values)
        np.testing.assert_array_equal(model.result.lat.values, ds.lat.values)
        np.testing.assert_array_equal(model.result.time.values, ds.time.values)
        assert model.status_categories == ["afloat", "left_the_map"]
        assert str(model.time_step) == "0:20:00" and str(model.time_step_output) == "1:20:00"


def test_trajectories_pass_the_cf_checker(windy_run, tmp_path):
    runner = pytest.importorskip("compliance_checker.runner")
    out, *_ = windy_run
    runner.CheckSuite.load_all_available_checkers()
    report = tmp_path / "report.json"
    path = str(out / "trajectories.nc")
    runner.ComplianceChecker.run_checker(path, ["cf:1.8"], 0, "strict", output_filename=str(report),
                                         output_format="json_new")
    result = json.loads(report.read_text())[path]["cf:1.8"]
    problems = [(check["name"], check["msgs"]) for check in result["all_priorities"] if check["msgs"]]
    assert problems == []


def test_trajectories_count_in_the_output_size_limit(pelagrin_cmd, tmp_path, bay_map, monkeypatch):
    # 9 bytes per particle and stored time: 1003 particles at 11 times is about 99 kB.
    monkeypatch.setattr("pelagrin_spill.runs.stored_steps.OUTPUT_LIMIT", 90_000)
    result = pelagrin_cmd("run", "--map", bay_map, "--steps", "10", "--trajectories", "--out", tmp_path / "out")
    assert result.code == 2
    assert "trajectories.nc would need" in result.err and "--save-every" in result.err
    assert not (tmp_path / "out").exists() or not any((tmp_path / "out").iterdir())
    assert pelagrin_cmd("run", "--map", bay_map, "--steps", "10", "--out", tmp_path / "out").code == 0
