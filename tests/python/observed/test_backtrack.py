"""Backward runs: a forward run's end, stepped back, returns to its start within the integration error; with
diffusion the start lies in the backtrack's high-probability area."""

from __future__ import annotations

import datetime as dt

import numpy as np
import pyproj
import pytest
import xarray as xr

import pelagrin_spill as ps
from pelagrin_cli.cli import main
from pelagrin_spill.observed.backtrack import backtrack, backward_scenario, likeliest_cells
from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.forcing.example import shipped_example_forcing
from pelagrin_spill.model.simulation import start

GEOD = pyproj.Geod(ellps="WGS84")
START = (28.74, -88.39)  # off the delta, on the default map's sea


def forward_end(spill):
    ds = ps.run(spill)
    return float(ds.particle_lat[0]), float(ds.particle_lon[0])


def back_to(spill, window):
    """Where one particle started at the spill's point ends after the backward run."""
    scenario, _ = backward_scenario(spill, window)
    sim = start(scenario)
    for step in range(1, scenario.steps + 1):
        scenario.before_step(sim, step)
        sim.step()
    lon, lat = scenario.georeference.lonlat_of(np.asarray(sim.contamination_position))
    return float(lat[0]), float(lon[0])


def miss_m(a, b):
    return GEOD.inv(a[1], a[0], b[1], b[0])[2]


def test_a_uniform_drift_backwards_returns_to_its_start():
    # 24 h under a current and a wind (37 km): the reverse ends within metres of the start.
    drift = dict(current=(0.3, 0.1), wind=(5.0, 200.0), diffusivity=0.0, particles=0)
    end = forward_end(ps.Spill(at=[START], start="2021-06-01T00:00", duration="24h", **drift))
    assert miss_m(START, end) > 30e3
    back = back_to(ps.Spill(at=[end], start="2021-06-02T00:00", **drift), "24h")
    assert miss_m(START, back) < 10.0


def test_forcing_read_backwards_returns_to_the_start_within_the_steps_first_order_error():
    # Under the example's currents and winds, which vary in space and time, a step's Euler error does not
    # cancel going back: the miss is the scheme's first-order error, a third as large with steps a third as long.
    currents, winds = shipped_example_forcing()
    misses = {}
    for step in ("30min", "10min"):
        forward = ps.Spill(at=[START], duration="36h", time_step=step, diffusivity=0.0, particles=0)
        end = forward_end(forward.with_forcing(currents, winds))
        travelled = miss_m(START, end)
        backward = ps.Spill(at=[end], start=dt.datetime(2010, 4, 23, 12), time_step=step, diffusivity=0.0,
                            particles=0)
        misses[step] = miss_m(START, back_to(backward.with_forcing(currents, winds), "36h"))
    assert travelled > 30e3
    assert misses["30min"] < 0.03 * travelled
    assert misses["10min"] / misses["30min"] == pytest.approx(1 / 3, abs=0.1)


def test_with_diffusion_the_start_lies_in_the_likeliest_cells():
    currents, winds = shipped_example_forcing()
    end = forward_end(ps.Spill(at=[START], duration="36h", diffusivity=0.0, particles=0).with_forcing(currents,
                                                                                                      winds))
    seen = ps.Spill(at=[end], start="2010-04-23T12:00", particles=499).with_forcing(currents, winds)
    result = backtrack(seen, "36h", runs=4)
    assert result.time.values[0] > result.time.values[-1]
    assert result.sizes["time"] == 73 and result.attrs["backtrack_particles"] == 2000
    np.testing.assert_allclose(result.probability.sum(dim=result.probability.dims[1:]), 1.0)
    earliest = result.probability.isel(time=-1).values
    scenario, _ = backward_scenario(seen, "36h")
    x, y = (int(value) for value in scenario.georeference.position_of(*START))
    assert likeliest_cells(earliest, 0.5)[y, x]
    assert likeliest_cells(earliest, 0.5).sum() < 10  # a small area, not the map


def test_the_command_writes_the_backtrack_and_its_picture(tmp_path, capfd):
    currents, winds = shipped_example_forcing()
    code = main(["backtrack", "--spill", "29.04", "-88.18", "--start", "2010-04-23T12:00", "--window", "12h",
                 "--currents", str(currents), "--winds", str(winds), "--fuel", "99", "--runs", "2",
                 "--out", str(tmp_path)])
    out = capfd.readouterr().out
    assert code == 0, out
    assert "200 particles back from 2010-04-23T12:00 to 2010-04-23T00:00 UTC" in out
    with xr.open_dataset(tmp_path / "backtrack.nc") as ds:
        assert ds.probability.attrs["units"] == "1" and ds.sizes["time"] == 25
    assert (tmp_path / "backtrack.png").stat().st_size > 10_000


@pytest.mark.parametrize(("spill", "window", "message"), [
    (ps.Spill(at=[START]), "12h", "give its time"),
    (ps.Spill(at=[START], start="2021-06-01"), "0h", "not a positive duration"),
])
def test_backtracks_without_a_sighting_time_or_a_window_are_refused(spill, window, message):
    with pytest.raises(PelagrinError, match=message):
        backward_scenario(spill, window)
