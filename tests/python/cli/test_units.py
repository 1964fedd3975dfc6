"""Each conversion between physical units and the simulator's, against a hand computation."""

from __future__ import annotations

import math
from datetime import datetime

import pytest

from pelagrin_spill.model.units import (
    cells_per_step,
    flow_per_step,
    parse_duration,
    parse_start,
    random_walk_gamma,
    steps_for,
    wind_from_degrees,
    wind_towards,
)


@pytest.mark.parametrize(
    ("text", "seconds"),
    [("30min", 1800), ("1h", 3600), ("1h30min", 5400), ("2.5d", 216000), ("90s", 90), (" 15 MIN ", 900), (".5h", 1800)],
)
def test_durations(text, seconds):
    assert parse_duration(text) == seconds


@pytest.mark.parametrize("text", ["30", "h", "-1h", "0min", "1h 2", "1e3s", "1 hour", "30m", ""])
def test_durations_refused(text):
    with pytest.raises(ValueError, match="duration"):
        parse_duration(text)


@pytest.mark.parametrize(
    ("text", "moment"),
    [
        ("2010-04-20", datetime(2010, 4, 20)),
        ("2010-04-20T22:00", datetime(2010, 4, 20, 22)),
        ("2010-04-20 22:00:00Z", datetime(2010, 4, 20, 22)),
        ("2010-04-20T17:00-05:00", datetime(2010, 4, 20, 22)),
    ],
    ids=["date", "no-offset-is-utc", "zulu", "offset-to-utc"],
)
def test_start_times_in_utc(text, moment):
    assert parse_start(text) == moment


@pytest.mark.parametrize("text", ["yesterday", "2010-13-01", "20/04/2010"])
def test_start_times_refused(text):
    with pytest.raises(ValueError, match="ISO date"):
        parse_start(text)


def test_steps_cover_the_duration():
    assert steps_for(48 * 3600, 1800) == 96
    assert steps_for(0.1 * 3 * 3600, 0.1 * 3600) == 3  # 3.0000000000000004 in floating point
    assert steps_for(3601, 1800) == 3


def test_diffusivity_to_gamma_by_hand():
    # Square cells of 1 km, K = 10 m^2/s, dt = 30 min: 4/3 g^2 = 2 * 10 * 1800 / 1000^2 = 0.036.
    gamma = random_walk_gamma(10.0, 1800.0, 1000.0, 1000.0)
    assert gamma == pytest.approx(math.sqrt(0.036 * 3 / 4), rel=1e-15)
    # Cells of 3 x 4 km: 4/3 g^2 (9e6 + 16e6) = 4 K dt gives g^2 = 3 * 10 * 1800 / 25e6.
    assert random_walk_gamma(10.0, 1800.0, 3000.0, 4000.0) == pytest.approx(math.sqrt(54000 / 25e6), rel=1e-15)
    assert random_walk_gamma(0.0, 1800.0, 1000.0, 1000.0) == 0.0


def test_speed_to_cells_per_step_at_two_latitudes():
    # 0.5 m/s for 30 min is 900 m. A cell of 0.01 degree of longitude is
    # 1111.95 m wide at the equator and half that at 60 degrees.
    metres_per_degree = 6_371_008.8 * math.pi / 180
    at_equator = 0.01 * metres_per_degree
    at_60 = at_equator * math.cos(math.radians(60))
    assert cells_per_step(0.5, 1800, at_equator) == pytest.approx(900 / 1111.9508023, rel=1e-9)
    assert cells_per_step(0.5, 1800, at_60) == pytest.approx(2 * 900 / 1111.9508023, rel=1e-9)


@pytest.mark.parametrize(
    ("from_degrees", "towards"),
    [(0, (0, -8)), (90, (-8, 0)), (180, (0, 8)), (270, (8, 0)), (135, (-8 / math.sqrt(2), 8 / math.sqrt(2)))],
    ids=["northerly", "easterly", "southerly", "westerly", "south-easterly"],
)
def test_wind_from_direction(from_degrees, towards):
    east, north = wind_towards(8.0, from_degrees)
    assert east == pytest.approx(towards[0], abs=1e-12)
    assert north == pytest.approx(towards[1], abs=1e-12)
    assert wind_from_degrees(east, north) == pytest.approx(from_degrees, abs=1e-9)


def test_rate_to_flow():
    assert flow_per_step(100.0, 1800.0) == 50.0  # 100 per hour, half-hour steps
    assert flow_per_step(3.0, 600.0) == pytest.approx(0.5, rel=1e-15)
