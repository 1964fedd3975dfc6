"""Windows centred on each drone of a SpillResponse fleet, read at cells whose values are known."""

from __future__ import annotations

import numpy as np
import pytest

gym = pytest.importorskip("gymnasium")
import pelagrin_gym  # noqa: E402, F401 - registers the environments
from pelagrin_gym.response_views import ResponseDroneViews  # noqa: E402


def test_windows_show_oil_by_decade_staleness_the_other_drone_the_incident_and_blank_beyond_the_edge():
    env = ResponseDroneViews(gym.make("pelagrin/SpillResponse-Survey-v0"), radius=3)
    observation, _ = env.reset(seed=4)
    for _ in range(3):  # an episode's own windows lie within the space
        assert env.observation_space.contains(observation)
        observation, *_ = env.step(env.action_space.sample())
    truth, _ = env.unwrapped.reset(seed=4, options={"drone_cells": [(1, 50), (3, 51)]})
    site = env.unwrapped.spill.cells[0]
    layers = {key: value.copy() for key, value in truth.items()}
    layers["oil_mass_per_area"][:] = 0.0
    layers["oil_mass_per_area"][2, 50] = 1e-3  # a dark sheen, a gram a square metre
    layers["oil_mass_per_area"][1, 51] = 2.0  # thicker than the scale's top
    layers["oil_mass_per_area"][1, 49] = 1e-6  # fainter than its bottom: still shown
    layers["hours_since_sensed"][:] = 1.0
    views = env.observation(layers)
    assert views.shape == (2, 6, 7, 7) and env.observation_space.contains(views)
    first = views[0]  # window of drone 0 at (1, 50): cells x = -2 .. 4, y = 47 .. 53
    assert first[0, 4, 3] == pytest.approx(0.25) and first[0, 3, 4] == 1.0 and first[0, 3, 2] == 0.05
    assert np.count_nonzero(first[0]) == 3
    assert (first[1, 2:] == 0.5).all() and (first[1, :2] == 1.0).all()  # an hour of 2; beyond the edge 1
    assert (first[4, :2] == 0).all() and (first[4, 2:] == 1).all() and (first[2, :2] == 0).all()
    assert first[3, 5, 4] == 1 and np.count_nonzero(first[3]) == 1  # drone 1, two cells east and one north
    assert views[1, 3, 1, 2] == 1 and np.count_nonzero(views[1, 3]) == 1  # and drone 0 seen from drone 1
    centre = env.unwrapped.drones.cells()[0]
    assert first[5, 3, 3] == pytest.approx(np.exp(-np.hypot(*((centre - site) * env.unwrapped.cell_size_m)) / 20e3))


def test_the_views_serve_drone_only_fleets():
    with pytest.raises(ValueError, match="drone-only"):
        ResponseDroneViews(gym.make("pelagrin/SpillResponse-Recover-v0"))
