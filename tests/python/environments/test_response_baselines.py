"""The planners on SpillResponse and the script that compares them on the same seeds."""

from __future__ import annotations

import numpy as np
import pytest

gym = pytest.importorskip("gymnasium")
import pelagrin_gym  # noqa: E402, F401 - registers the environments
from pelagrin_gym.evaluate_response import main, play  # noqa: E402
from pelagrin_gym.oil_sensor import Sensor  # noqa: E402
from pelagrin_gym.response_baselines import POLICIES, Greedy  # noqa: E402
from pelagrin_gym.response_env import SKIM, SpillResponse  # noqa: E402


@pytest.mark.parametrize("name", sorted(POLICIES))
@pytest.mark.parametrize("task", ["survey", "recover", "protect"])
def test_every_planner_plays_a_whole_episode_with_valid_actions(name, task):
    boats = 0 if task == "survey" else 1
    env = SpillResponse(drones=1, boats=boats, task=task, episode_hours=1.0, boom_m=5000.0 if boats else 0.0)
    policy = POLICIES[name](env, seed=0)
    observation, _ = env.reset(seed=3)
    for _ in range(env.episode_steps):
        action = policy(observation)
        assert env.action_space.contains(action)
        observation, _, terminated, truncated, _ = env.step(action)
    assert truncated or terminated


def test_greedy_drones_sweep_reported_stale_oil_and_a_boat_on_oil_skims():
    env = SpillResponse(drones=1, boats=1, task="recover", sensor=Sensor.perfect())
    observation, info = env.reset(seed=2)
    site = np.array(info["site"])
    # Oil reported long ago two cells east of the drone: its sweep east pays, so it goes east.
    observation["oil_mass_per_area"][:] = 0.0
    observation["oil_mass_per_area"][tuple(site + (2, 0))] = 0.01
    observation["oil_mass_per_area"][tuple(site)] = 0.01
    observation["hours_since_sensed"][:] = 12.0
    cell = np.asarray(env.cell_size_m)
    observation["drones"][0] = (site + 0.5) * cell
    observation["boats"][0] = (site + 0.5) * cell
    drone, boat = Greedy(env)(observation)
    assert drone in (3, 5, 7) and boat == SKIM  # east, north-east or south-east: each sweeps the cell


def test_the_boom_planners_boats_lay_their_booms_off_the_coast_nearest_the_incident():
    env = gym.make("pelagrin/SpillResponse-Protect-HeldOut-v0")
    policy = POLICIES["boom"](env, seed=0)
    observation, _ = env.reset(seed=1003)
    for _ in range(13):  # past the steps within which the boats lay their booms wherever they are
        observation, *_ = env.step(policy(observation))
    inner = env.unwrapped
    coast = (np.argwhere(inner.coast) + 0.5) * np.asarray(inner.cell_size_m)
    booms = inner.run.booms.laid
    assert len(booms) == 2
    for a, b in booms:
        middle = (a + b) / 2 * np.asarray(inner.cell_size_m)
        assert np.hypot(*(coast - middle).T).min() < 6000.0  # 3 km off the coast, give or take a cell


def test_the_script_prints_paired_differences_from_the_best_fair_baseline(capsys):
    assert main(["--env", "pelagrin/SpillResponse-Survey-HeldOut-v0", "--episodes", "2", "--policies", "random,greedy,oracle"]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert "seeds 1000..1001" in lines[0] and "vs greedy" in lines[1]
    rows = {line.split()[0]: line.split() for line in lines[2:]}
    assert set(rows) == {"random", "greedy", "oracle"} and len(rows["oracle"]) > len(rows["greedy"])


def test_the_same_seed_gives_every_policy_the_same_spill():
    env = gym.make("pelagrin/SpillResponse-Survey-HeldOut-v0")
    infos = [play(env, POLICIES[name](env, seed=0), 11)[1] for name in ("random", "greedy")]
    assert infos[0]["site"] == infos[1]["site"] and infos[0]["volume_m3"] == infos[1]["volume_m3"]
