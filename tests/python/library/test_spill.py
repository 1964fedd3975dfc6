"""A spill described from Python: units converted as the command converts its options, mistakes refused."""

from __future__ import annotations

import datetime as dt

import numpy as np
import pyproj
import pytest

import pelagrin_spill as ps
from pelagrin_cli.cli import build_parser, main
from pelagrin_spill.model.quantities import seconds, utc_datetime
from pelagrin_spill.model.scenario_options import ScenarioOptions

DURATIONS = [
    ("90s", 90.0),
    ("1.5s", 1.5),
    (dt.timedelta(hours=1, minutes=30), 5400.0),
    (np.timedelta64(90, "m"), 5400.0),
    (np.timedelta64(250, "ms"), 0.25),
    ("1h30min", 5400.0),
]
MOMENTS = [
    ("2010-04-20T22:00", dt.datetime(2010, 4, 20, 22)),
    ("2010-04-20T17:00-05:00", dt.datetime(2010, 4, 20, 22)),
    (np.datetime64("2010-04-20T22:00:00.500"), dt.datetime(2010, 4, 20, 22, 0, 0, 500000)),
    (dt.datetime(2010, 4, 20, 22, tzinfo=dt.timezone(dt.timedelta(hours=2))), dt.datetime(2010, 4, 20, 20)),
    (dt.date(2010, 4, 20), dt.datetime(2010, 4, 20)),
]


@pytest.mark.parametrize("given, expected", DURATIONS)
def test_durations_in_any_form_are_seconds(given, expected):
    assert seconds(given, "d") == expected


@pytest.mark.parametrize("given, expected", MOMENTS)
def test_moments_in_any_form_are_naive_utc(given, expected):
    assert utc_datetime(given, "start") == expected


@pytest.mark.parametrize("given", [0, -5, float("nan"), np.timedelta64("NaT", "s"), "5", dt.timedelta(0), "-5min"])
def test_durations_that_are_no_positive_time_are_refused(given):
    with pytest.raises(ps.PelagrinError, match="^duration: "):
        seconds(given, "duration")


def test_a_spill_gives_the_options_the_command_parses_for_the_same_spill():
    words = ["run", "--spill", "28.74", "-88.39", "--spill", "28.8", "-88.3", "--start", "2010-04-20T22:00",
             "--duration", "2d", "--time-step", "15min", "--fuel", "500", "--rate", "40", "--oil-volume", "800",
             "--max-thickness", "2", "--diffusivity", "5", "--windage", "0.025", "--wind-speed", "7",
             "--wind-from", "135", "--current", "0.1", "-0.2", "--seed", "9", "--forcing-every", "1h"]
    parsed = ScenarioOptions.of(build_parser().parse_args(words))
    spill = ps.Spill(
        at=[(28.74, -88.39), (28.8, -88.3)], start=np.datetime64("2010-04-20T22:00"), duration=np.timedelta64(2, "D"),
        time_step=dt.timedelta(minutes=15), particles=500, rate=40, oil_volume=800, max_thickness="2mm",
        diffusivity=5, windage=0.025, wind=(7, 135), current=(0.1, -0.2), seed=9, forcing_every="1h",
    )
    assert spill.options() == parsed


@pytest.mark.parametrize(
    "fields, message",
    [
        ({"time_step": "0.5s"}, "time_step: 0.5 s is less than the second a step takes at least"),
        ({"windage": 1.5}, "windage: 1.5 is not a number at least 0 and at most 1"),
        ({"rate": 0}, "rate: 0 is not a number above 0"),
        ({"wind": (5.0, 400.0)}, "wind: 400.0 is not a number at least 0 and at most 360"),
        ({"particles": 2.5}, "particles: 2.5 is not a whole number"),
        ({"at": [(0.0, 0.0)]}, "at 0 0: "),
        ({"at": [(28.74, -88.39)], "oil_volume": 1.0, "particle_volume": 1e-3}, "give one"),
        ({"at": [(28.74, -88.39)], "oil": "brent"}, "oil needs the amount of oil spilled: give volume_m3 or mass_kg"),
        ({"at": [(28.74, -88.39)], "oil": "brent", "mass_kg": -1.0}, "mass_kg: -1.0 is not a number above 0"),
        ({"at": [(28.74, -88.39)], "oil": "brent", "volume_m3": 1.0, "water_temperature_c": 40.0},
         "water_temperature_c 40.0 is not a sea temperature from -2 to 35 C"),
    ],
)
def test_a_spill_that_cannot_work_is_refused_in_one_line(fields, message):
    with pytest.raises(ps.PelagrinError, match=message) as refused:
        ps.Spill(**fields).scenario()
    assert "\n" not in str(refused.value)


def test_a_map_made_from_python_is_the_map_the_command_makes(tmp_path, capsys):
    box = ["28.5", "29.0", "-89.0", "-88.2"]
    assert main(["map", "--bbox", *box, "--cell-size", "2km", "-o", str(tmp_path / "command.csv")]) == 0
    made = ps.make_map(*map(float, box), cell_size="2km")
    made.save(tmp_path / "library.csv")
    assert (tmp_path / "library.csv").read_bytes() == (tmp_path / "command.csv").read_bytes()
    loaded = ps.load_map(tmp_path / "library.csv")
    assert loaded.shape == made.shape and np.array_equal(loaded.grid, made.grid)
    assert pyproj.CRS(loaded.crs) == pyproj.CRS(made.crs)
