"""Releases over time at several points: a schedule puts the stated amounts on the water at the stated times
and places, whether it comes as a CSV file or a table."""

from __future__ import annotations

import datetime as dt

import numpy as np
import pytest

import pelagrin_spill as ps
from pelagrin_cli.cli import main
from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.oil import oil_named
from pelagrin_spill.observed.schedules import read_schedule

WELL = (28.74, -88.39)  # the default map's sea
TANKER = (28.55, -87.95)
START = dt.datetime(2010, 4, 20, 22)
# A well leaking 2 m3/h for 6 h, then 5 m3/h for 4 h, then stopped; a tanker losing 30 m3 at once after 3 h.
CSV = """time,lat,lon,rate_m3_per_h,amount_m3
2010-04-20T22:00,28.74,-88.39,2,
2010-04-21T04:00,28.74,-88.39,5,
2010-04-21T08:00,28.74,-88.39,0,
2010-04-21T01:00,28.55,-87.95,,30
"""
TOTAL_M3 = 2 * 6 + 5 * 4 + 30


def stated_m3(hours):
    """The oil (m^3) the schedule above has released ``hours`` after its first row, by hand."""
    well = 2 * min(hours, 6) + 5 * min(max(hours - 6, 0), 4)
    return well + (30 if hours >= 3 else 0)


def write_csv(tmp_path):
    path = tmp_path / "releases.csv"
    path.write_text(CSV)
    return path


def test_a_schedule_releases_the_stated_amounts_at_the_stated_times_and_places(tmp_path):
    particles = 841  # and one per release point: 843, about 0.05 m3 each
    spill = ps.Spill(duration="12h", time_step="30min", diffusivity=0.0, particles=particles)
    spill = spill.with_schedule(write_csv(tmp_path)).with_oil("brent")
    scenario = spill.scenario()
    release = scenario.release
    assert scenario.clock.start == START
    per_particle_m3 = TOTAL_M3 / release.particles
    ds = ps.run(spill)
    hours = ds.step.values * 0.5
    released_m3 = ds.oil_released.values / oil_named("brent").density_kg_m3
    assert released_m3[-1] == pytest.approx(TOTAL_M3, rel=1e-12)
    # The record after a step is taken before the oil due at its end goes out (at the next step's start); each
    # rate's particles are due at the middles of their shares of its time, half a particle each way.
    stated = np.array([stated_m3(h - 1e-9) for h in hours])
    np.testing.assert_allclose(released_m3, stated, atol=2 * per_particle_m3)
    # The tanker's oil goes on the water at its point, at the start of the step 3 h in, all of it at once.
    tanker = release.points[:, release.release_steps == 6]
    expected = scenario.georeference.position_of(*TANKER)
    near = np.hypot(tanker[0] - expected[0], tanker[1] - expected[1]) < 1e-9
    assert near.sum() == pytest.approx(30 / per_particle_m3, abs=1)
    well = np.delete(release.points, np.flatnonzero(release.release_steps == 6)[near], axis=1)
    at_well = np.array(scenario.georeference.position_of(*WELL))[:, None]
    np.testing.assert_allclose(well, np.broadcast_to(at_well, well.shape))


def test_a_dataframe_and_a_mapping_give_the_csv_s_schedule(tmp_path):
    pandas = pytest.importorskip("pandas")
    from_file = read_schedule(write_csv(tmp_path))
    frame = pandas.read_csv(write_csv(tmp_path), parse_dates=["time"])
    assert read_schedule(frame) == from_file
    assert read_schedule(frame.to_dict(orient="list")) == from_file
    assert from_file.volume_m3 == TOTAL_M3
    assert [from_file.released_by_m3(START, h * 3600.0) for h in (0, 3, 6, 9, 10, 11)] == [
        stated_m3(h) for h in (0, 3, 6, 9, 10, 11)
    ]


def test_the_command_runs_a_schedule(tmp_path, capfd):
    code = main(["run", "--schedule", str(write_csv(tmp_path)), "--duration", "12h", "--fuel", "200",
                 "--oil", "brent", "--quiet", "--out", str(tmp_path / "out")])
    out = capfd.readouterr().out
    assert code == 0
    assert f"{TOTAL_M3} m3, water at" in out


@pytest.mark.parametrize(("csv", "message"), [
    ("time,lat,lon,rate_m3_per_h\n2010-04-20T22:00,28.74,-88.39,2\n", "no row to end it"),
    ("time,lat,lon,rate_m3_per_h,amount_m3\n2010-04-20T22:00,28.74,-88.39,2,3\n", "not both"),
    ("time,lat,lon,rate_m3_per_h,amount_m3\n2010-04-20T22:00,28.74,-88.39,,\n", "a rate or an amount"),
    ("time,lat,lon\n2010-04-20T22:00,28.74,-88.39\n", "columns"),
    ("time,lat,lon,amount_m3\n2010-04-20T22:00,28.74,-88.39,-1\n", "negative"),
    ("time,lat,lon,amount_m3\n2010-04-20T22:00,28.74,-88.39,0\n", "no oil"),
])
def test_schedules_that_do_not_say_what_is_released_are_refused(tmp_path, csv, message):
    path = tmp_path / "bad.csv"
    path.write_text(csv)
    with pytest.raises(PelagrinError, match=message):
        read_schedule(path)


def test_a_schedule_starting_before_the_run_is_refused(tmp_path):
    spill = ps.Spill(start="2010-04-21T00:00", duration="12h").with_schedule(write_csv(tmp_path))
    with pytest.raises(PelagrinError, match="before the run starts"):
        spill.scenario()
