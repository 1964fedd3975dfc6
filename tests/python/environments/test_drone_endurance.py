"""Drones with endurance: a step away costs its ten minutes, landing at the base refills, running out loses the drone."""

from __future__ import annotations

import numpy as np
import pytest

gym = pytest.importorskip("gymnasium")
from pelagrin_gym.baselines import play  # noqa: E402
from pelagrin_gym.endurance import RETURN  # noqa: E402
from pelagrin_gym.response_baselines import POLICIES  # noqa: E402
from pelagrin_gym.response_env import SpillResponse  # noqa: E402

EAST = 3


def test_a_drone_that_comes_home_in_time_flies_again_and_one_that_does_not_is_lost():
    env = SpillResponse(drones=2, drone_endurance_h=1.0)  # six steps of 10 minutes, 15 km each at 25 m/s
    observation, _ = env.reset(seed=1, options={"drone_cells": [(60, 40), (60, 60)]})
    assert env.action_space.nvec.tolist() == [RETURN + 1] * 2
    bases = observation["drone_bases"].copy()
    np.testing.assert_allclose(bases, observation["drones"])
    left = []
    for code in [EAST] * 3 + [RETURN] * 3:  # drone 0 out 45 km and back; drone 1 east all along
        observation, *_ = env.step(np.array([code, EAST]))
        left.append(observation["drone_endurance_h"].tolist())
    np.testing.assert_allclose(observation["drones"][0], bases[0])
    np.testing.assert_allclose(observation["drones"][1], bases[1] + (6 * 15_000.0, 0.0), rtol=1e-6)
    np.testing.assert_allclose(left, [[1 - n / 6, 1 - n / 6] for n in range(1, 6)] + [[1.0, 0.0]], atol=1e-6)
    lost_at = observation["drones"][1].copy()
    for _ in range(2):
        observation, *_ = env.step(np.array([EAST, EAST]))
    assert (observation["drones"][1] == lost_at).all() and observation["drone_endurance_h"][1] == 0
    np.testing.assert_allclose(observation["drones"][0], bases[0] + (30_000.0, 0.0), rtol=1e-6)  # out again
    assert env.endurance.lost.tolist() == [False, True]
    assert len(env._swept) and not np.isin(env.drones.swept(lost_at, lost_at), env._swept).any()  # it senses nothing


@pytest.mark.parametrize("name", ["lawnmower", "greedy"])
def test_the_planners_bring_every_drone_home_before_it_runs_out(name):
    env = gym.make("pelagrin/SpillResponse-Survey-v0", drone_endurance_h=1.5)
    play(env, POLICIES[name](env, seed=0), 1000)
    assert not env.unwrapped.endurance.lost.any()


def test_endurance_must_be_positive():
    with pytest.raises(ValueError, match="drone_endurance_h"):
        SpillResponse(drone_endurance_h=0.0)
