"""One agent per drone, under PettingZoo's interface and its own API tests."""

from __future__ import annotations

import numpy as np
import pytest

pytest.importorskip("gymnasium")
pettingzoo_test = pytest.importorskip("pettingzoo.test")

from pelagrin_gym import SpillSurvey  # noqa: E402
from pelagrin_gym.parallel_env import SpillSurveyParallel  # noqa: E402
from pelagrin_gym.registration import variants  # noqa: E402

SMALL = "pelagrin/SpillSurvey-Small-v0"
STILL = {"gamma": 0.0, "wind": (0.0, 0.0), "kw": 0.0, "kc": 0.0, "flow": 0.0}


@pytest.mark.parametrize("observation_format", ["dict", "image"])
def test_pettingzoos_api_and_seed_tests_pass(observation_format):
    def make():
        return SpillSurveyParallel.from_registered(SMALL, observation_format=observation_format)

    pettingzoo_test.parallel_api_test(make(), num_cycles=250)  # two episodes of 100 steps, then more resets
    pettingzoo_test.parallel_seed_test(make)


def test_the_variant_gives_its_length_and_arguments():
    env = SpillSurveyParallel.from_registered("pelagrin/SpillSurvey-Small-4Drones-v0", max_episode_steps=3)
    assert env.possible_agents == ["drone_0", "drone_1", "drone_2", "drone_3"]
    env.reset(seed=0)
    for step in range(3):
        _, _, terminations, truncations, _ = env.step(dict.fromkeys(env.agents, 0))
    assert all(truncations.values()) and not any(terminations.values()) and env.agents == []
    with pytest.raises(RuntimeError, match="call reset"):
        env.step({})


def _still(**arguments):
    # One particle on (6, 4) under a cap of 5 (it reads 0.2); nothing moves.
    grid = np.ones((12, 8), dtype=np.int32)
    return SpillSurveyParallel(map=grid, sources=[(6, 4)], footprint_radius=1, **STILL, **arguments)


def test_a_cell_two_drones_see_is_split_and_the_rewards_add_up_to_the_joint_one():
    arguments = {"drones": 3, "drone_start": [(4, 4), (7, 4), (0, 0)], "revisit_window": 0, "move_cost": 0.01}
    env, joint = _still(**arguments), SpillSurvey(np.ones((12, 8), dtype=np.int32), sources=[(6, 4)],
                                                  footprint_radius=1, **STILL, **arguments)
    env.reset(seed=0)
    joint.reset(seed=0)
    east, stay = 3, 0
    # Drone 0 flies east onto (5, 4), next to the oil; drone 1 already covers it.
    _, rewards, *_, infos = env.step({"drone_0": east, "drone_1": stay, "drone_2": stay})
    _, joint_reward, *_ = joint.step([east, stay, stay])
    assert rewards == {"drone_0": 0.1 - 0.01, "drone_1": 0.1, "drone_2": 0.0}
    assert infos["drone_0"]["moved"] and not infos["drone_1"]["moved"]
    assert sum(rewards.values()) == pytest.approx(joint_reward, abs=1e-12)


def test_each_drone_sees_itself_first():
    env = _still(drones=3, drone_start=[(1, 1), (2, 2), (3, 3)])
    observations, _ = env.reset(seed=0)
    assert [tuple(observations[agent]["drones"][0]) for agent in env.agents] == [(1, 1), (2, 2), (3, 3)]
    assert [tuple(map(tuple, observations["drone_1"]["drones"]))] == [((2, 2), (1, 1), (3, 3))]
    np.testing.assert_array_equal(env.state()["drones"], [(1, 1), (2, 2), (3, 3)])

    image = _still(drones=3, drone_start=[(1, 1), (2, 2), (2, 2)], observation_format="image")
    observations, _ = image.reset(seed=0)
    own, others = observations["drone_0"][3], observations["drone_0"][4]  # after density, staleness, sea
    assert own[1, 1] == 1.0 and own.sum() == 1.0
    assert others[2, 2] == 1.0 and others.sum() == 1.0  # two drones on one cell: one mark
    assert image.observation_space("drone_0").contains(observations["drone_0"])


@pytest.mark.parametrize("env_id", sorted(variants()))
def test_pettingzoos_api_test_passes_on_every_registered_survey_id(env_id):
    pettingzoo_test.parallel_api_test(SpillSurveyParallel.from_registered(env_id, max_episode_steps=20), num_cycles=45)
