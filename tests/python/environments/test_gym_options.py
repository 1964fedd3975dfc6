"""Gymnasium's own options: the episode length through make and make_vec, vector options, wrappers, variants."""

from __future__ import annotations

from copy import deepcopy

import numpy as np
import pytest

gym = pytest.importorskip("gymnasium")
from gymnasium.utils.env_checker import data_equivalence  # noqa: E402
from gymnasium.vector import AutoresetMode  # noqa: E402
from gymnasium.wrappers import RecordEpisodeStatistics  # noqa: E402

import pelagrin_gym  # noqa: E402
from pelagrin_gym import SurveyVectorEnv, ThreadVectorEnv  # noqa: E402

SMALL = "pelagrin/SpillSurvey-Small-v0"  # 24 x 16 cells, 100 steps


def _steps_until_done(env, seed=0) -> tuple[int, bool]:
    env.reset(seed=seed)
    env.action_space.seed(seed)
    for step in range(1, 10_000):
        *_, terminated, truncated, _ = env.step(env.action_space.sample())
        if terminated or truncated:
            return step, truncated
    raise AssertionError("the episode did not end")


@pytest.mark.parametrize("limit", [None, 3, 130], ids=["spec", "shorter", "longer-than-spec"])
def test_make_ends_episodes_at_the_spec_length_or_the_one_given(limit):
    arguments = {} if limit is None else {"max_episode_steps": limit}
    # Fuel that outlasts every episode here: only the limit can end it.
    env = gym.make(SMALL, source_fuel=10**6, **arguments)
    expected = 100 if limit is None else limit
    assert env.spec.max_episode_steps == expected
    assert _steps_until_done(env) == (expected, True)
    # The observation's bounds do not hang on the length: a never-sensed cell reads the staleness cap.
    assert env.observation_space == gym.make(SMALL, source_fuel=10**6).observation_space
    observation, _ = env.reset(seed=0)
    assert observation["steps_since_sensed"].max() == env.observation_space["steps_since_sensed"].high.max() == 255


@pytest.mark.parametrize(
    "make",
    [
        lambda: pelagrin_gym.SpillSurvey(np.ones((12, 8), dtype=np.int32), source_fuel=10**6),
        lambda: gym.make(SMALL, source_fuel=10**6, max_episode_steps=-1),  # -1: Gymnasium adds no TimeLimit
    ],
    ids=["built-directly", "made-without-time-limit"],
)
def test_an_episode_without_a_limit_of_its_own_ends_at_the_default_length(make):
    # Fuel for a million steps keeps the spill going: only the backstop can end it.
    env = make()
    assert _steps_until_done(env) == (pelagrin_gym.survey_env.DEFAULT_EPISODE_STEPS, True)


def _vector_run(envs, steps):
    envs.action_space.seed(4)
    shown = [deepcopy(envs.reset(seed=[8, 9]))]
    shown += [deepcopy(envs.step(envs.action_space.sample())) for _ in range(steps)]
    envs.close()
    return shown


@pytest.mark.parametrize("limit", [None, 5], ids=["spec", "given"])
def test_make_vec_gives_every_mode_the_same_episode_length(limit):
    arguments = {} if limit is None else {"max_episode_steps": limit}
    expected = 100 if limit is None else limit
    runs = {}
    for mode in (None, "sync", "async"):
        envs = gym.make_vec(SMALL, num_envs=2, vectorization_mode=mode, source_fuel=10**6, **arguments)
        assert isinstance(envs, SurveyVectorEnv) == (mode is None)
        runs[mode] = _vector_run(envs, expected + 1)
    truncated = np.array([step[3] for step in runs[None][1:]])
    # Both truncate at the limit, and next-step autoreset makes the following step a reset.
    assert truncated[expected - 1].all() and not truncated[: expected - 1].any()
    for mode in ("sync", "async"):
        assert data_equivalence(runs[None], runs[mode], exact=True), mode


def test_make_vec_takes_vector_kwargs_and_wrappers_for_the_threads():
    envs = pelagrin_gym.make_vec(
        SMALL,
        num_envs=2,
        vector_kwargs={"autoreset_mode": AutoresetMode.SAME_STEP, "num_threads": 2},
        wrappers=[RecordEpisodeStatistics],
        max_episode_steps=4,
    )
    assert isinstance(envs, ThreadVectorEnv) and envs.num_threads == 2
    assert envs.metadata["autoreset_mode"] == AutoresetMode.SAME_STEP
    assert envs.spec.kwargs["vector_kwargs"]["autoreset_mode"] == AutoresetMode.SAME_STEP
    envs.reset(seed=1)
    for _ in range(4):
        observation, _, _, truncated, infos = envs.step(envs.action_space.sample())
    # Same step: the last observation and the episode's statistics come with the step that ends it.
    assert truncated.all() and infos["_final_obs"].all()
    assert list(infos["final_info"]["episode"]["l"]) == [4, 4]
    envs.close()
    # The same through the vector entry point's keywords, Gymnasium's route for vector entry points.
    envs = gym.make_vec(SMALL, num_envs=2, autoreset_mode=AutoresetMode.SAME_STEP, num_threads=1)
    assert envs.metadata["autoreset_mode"] == AutoresetMode.SAME_STEP and envs.num_threads == 1
    envs.close()
    # Gymnasium's own modes keep Gymnasium's handling.
    sync = pelagrin_gym.make_vec(SMALL, 2, "sync", vector_kwargs={"autoreset_mode": AutoresetMode.DISABLED})
    assert type(sync) is gym.vector.SyncVectorEnv and sync.autoreset_mode == AutoresetMode.DISABLED
    sync.close()


@pytest.mark.parametrize(
    ("size", "shape", "steps"),
    [("Small", (24, 16), 100), ("", (150, 100), 200), ("Large", (300, 200), 400)],
    ids=["small", "default", "large"],
)
@pytest.mark.parametrize("drones", [1, 2, 4])
def test_registered_variants(size, shape, steps, drones):
    env = gym.make(pelagrin_gym.variant_id(size, drones))
    survey = env.unwrapped
    assert env.spec.max_episode_steps == steps and survey.max_episode_steps is None
    assert survey.survey_map.shape == shape and survey.drone_count == drones
    # Their fuel cannot fill every cell within the simulator's search reach: no cell goes over the cap.
    assert survey.density_high == 1.0
    observation, _ = env.reset(seed=0)
    assert env.observation_space.contains(observation)


def test_variant_ids():
    assert pelagrin_gym.variant_id() == pelagrin_gym.ENV_ID == "pelagrin/SpillSurvey-v0"
    assert pelagrin_gym.variant_id("Large", 1) == "pelagrin/SpillSurvey-Large-1Drone-v0"
    assert pelagrin_gym.variant_id("Small", 4) == "pelagrin/SpillSurvey-Small-4Drones-v0"
    with pytest.raises(ValueError, match="size must be one of"):
        pelagrin_gym.variant_id("Huge")
